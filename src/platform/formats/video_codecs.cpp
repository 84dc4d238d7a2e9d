/*
 * Answers which libavcodec codec a QuickTime video format code or an MPEG-4 object type stands
 * for, and whether the libavcodec in use can decode it. The three functions are independent steps:
 * a format code goes through findVideoCodec to a constant table row, an object type goes through
 * codecForObjectType to a codec ID, and either ID can be put to decoderExists. Finding a codec ID
 * is not proof of a decoder, because the table is fixed at build time while the decoders depend on
 * how the library was configured. No state is kept between calls.
 */
#include "platform/formats/video_codecs.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace orva::platform::formats {
namespace {

using enum CodecConfiguration;

// Every sample-entry code of a video format that libavcodec decodes, with the codec libavformat's
// movie demuxer gives it (tests/formats walks that mapping). A code listed here whose decoder is
// missing from the libavcodec we run on is refused when the decoder is opened, like an unknown
// code.
constexpr VideoCodec kVideoCodecs[] = {
    // Uncompressed: the depth (or the code) says the pixel layout, as libavcodec's raw decoder
    // reads it from the codec tag.
    {fourCC("raw "), AV_CODEC_ID_RAWVIDEO},
    {fourCC("2vuy"), AV_CODEC_ID_RAWVIDEO},
    {fourCC("yuv2"), AV_CODEC_ID_RAWVIDEO},
    {fourCC("yuvs"), AV_CODEC_ID_RAWVIDEO},
    {fourCC("L555"), AV_CODEC_ID_RAWVIDEO},
    {fourCC("L565"), AV_CODEC_ID_RAWVIDEO},
    {fourCC("B565"), AV_CODEC_ID_RAWVIDEO},
    {fourCC("24BG"), AV_CODEC_ID_RAWVIDEO},
    {fourCC("BGRA"), AV_CODEC_ID_RAWVIDEO},
    {fourCC("RGBA"), AV_CODEC_ID_RAWVIDEO},
    {fourCC("ABGR"), AV_CODEC_ID_RAWVIDEO},
    {fourCC("b16g"), AV_CODEC_ID_RAWVIDEO},
    {fourCC("b48r"), AV_CODEC_ID_RAWVIDEO},
    {fourCC("b64a"), AV_CODEC_ID_RAWVIDEO},
    {fourCC("bxbg"), AV_CODEC_ID_RAWVIDEO},
    {fourCC("bxrg"), AV_CODEC_ID_RAWVIDEO},
    {fourCC("bxyv"), AV_CODEC_ID_RAWVIDEO},
    {fourCC("NO16"), AV_CODEC_ID_RAWVIDEO},
    {fourCC("DVOO"), AV_CODEC_ID_RAWVIDEO},
    {fourCC("R420"), AV_CODEC_ID_RAWVIDEO},
    {fourCC("R411"), AV_CODEC_ID_RAWVIDEO},
    {fourCC("WRAW"), AV_CODEC_ID_RAWVIDEO},
    {fourCC("AV1x"), AV_CODEC_ID_RAWVIDEO},
    {fourCC("AVup"), AV_CODEC_ID_RAWVIDEO},
    {fourCC("BGGR"), AV_CODEC_ID_RAWVIDEO},
    {fourCC("v210"), AV_CODEC_ID_V210},
    {fourCC("bxy2"), AV_CODEC_ID_V210},
    {fourCC("v308"), AV_CODEC_ID_V308},
    {fourCC("v408"), AV_CODEC_ID_V408},
    {fourCC("v410"), AV_CODEC_ID_V410},
    {fourCC("r210"), AV_CODEC_ID_R210},
    {fourCC("R10k"), AV_CODEC_ID_R10K},
    {fourCC("R10g"), AV_CODEC_ID_R10K},
    {fourCC("AVUI"), AV_CODEC_ID_AVUI},
    {fourCC("AVrp"), AV_CODEC_ID_AVRP},
    {fourCC("SUDS"), AV_CODEC_ID_AVRP},
    {fourCC("Y41P"), AV_CODEC_ID_Y41P},
    {fourCC("yuv4"), AV_CODEC_ID_YUV4},
    {fourCC("Y216"), AV_CODEC_ID_TARGA_Y216},
    // Apple's classic codecs, and other run-length and palette codecs.
    {fourCC("rle "), AV_CODEC_ID_QTRLE},
    {fourCC("rpza"), AV_CODEC_ID_RPZA},
    {fourCC("smc "), AV_CODEC_ID_SMC},
    {fourCC("8BPS"), AV_CODEC_ID_8BPS},
    {fourCC("qdrw"), AV_CODEC_ID_QDRAW},
    {fourCC("cvid"), AV_CODEC_ID_CINEPAK, none, false},
    {fourCC("SVQ1"), AV_CODEC_ID_SVQ1},
    {fourCC("svq1"), AV_CODEC_ID_SVQ1},
    {fourCC("svqi"), AV_CODEC_ID_SVQ1},
    {fourCC("SVQ3"), AV_CODEC_ID_SVQ3, wholeDescription},
    {fourCC("icod"), AV_CODEC_ID_AIC},
    {fourCC("rle1"), AV_CODEC_ID_SGIRLE},
    {fourCC("WRLE"), AV_CODEC_ID_MSRLE},
    {fourCC("QkBk"), AV_CODEC_ID_CDTOONS},
    {fourCC("flic"), AV_CODEC_ID_FLIC},
    // Still-image codecs, one picture per sample.
    {fourCC("jpeg"), AV_CODEC_ID_MJPEG},
    {fourCC("mjpa"), AV_CODEC_ID_MJPEG},
    {fourCC("AVDJ"), AV_CODEC_ID_MJPEG},
    {fourCC("AVRn"), AV_CODEC_ID_MJPEG},
    {fourCC("dmb1"), AV_CODEC_ID_MJPEG},
    {fourCC("mjpb"), AV_CODEC_ID_MJPEGB},
    {fourCC("png "), AV_CODEC_ID_PNG},
    {fourCC("MNG "), AV_CODEC_ID_PNG},
    {fourCC("tiff"), AV_CODEC_ID_TIFF},
    {fourCC("tga "), AV_CODEC_ID_TARGA},
    {fourCC("gif "), AV_CODEC_ID_GIF},
    {fourCC("sgi "), AV_CODEC_ID_SGI},
    {fourCC("dpx "), AV_CODEC_ID_DPX},
    {fourCC("exr "), AV_CODEC_ID_EXR},
    {fourCC("mjp2"), AV_CODEC_ID_JPEG2000},
    // MPEG-4 Part 2, its Microsoft predecessor, and H.263.
    {fourCC("mp4v"), AV_CODEC_ID_MPEG4, esds},
    {fourCC("DIVX"), AV_CODEC_ID_MPEG4, esds},
    {fourCC("XVID"), AV_CODEC_ID_MPEG4, esds},
    {fourCC("3IV2"), AV_CODEC_ID_MPEG4, esds},
    {fourCC("3IVD"), AV_CODEC_ID_MSMPEG4V3},
    {fourCC("h263"), AV_CODEC_ID_H263},
    {fourCC("H263"), AV_CODEC_ID_H263},
    {fourCC("s263"), AV_CODEC_ID_H263},
    // H.264 (with AVC-Intra, Dolby Vision and camera variants) and HEVC.
    {fourCC("avc1"), AV_CODEC_ID_H264, avcC},
    {fourCC("avc2"), AV_CODEC_ID_H264, avcC},
    {fourCC("avc3"), AV_CODEC_ID_H264, avcC},
    {fourCC("avc4"), AV_CODEC_ID_H264, avcC},
    {fourCC("ai5p"), AV_CODEC_ID_H264, avcC},
    {fourCC("ai5q"), AV_CODEC_ID_H264, avcC},
    {fourCC("ai52"), AV_CODEC_ID_H264, avcC},
    {fourCC("ai53"), AV_CODEC_ID_H264, avcC},
    {fourCC("ai55"), AV_CODEC_ID_H264, avcC},
    {fourCC("ai56"), AV_CODEC_ID_H264, avcC},
    {fourCC("ai1p"), AV_CODEC_ID_H264, avcC},
    {fourCC("ai1q"), AV_CODEC_ID_H264, avcC},
    {fourCC("ai12"), AV_CODEC_ID_H264, avcC},
    {fourCC("ai13"), AV_CODEC_ID_H264, avcC},
    {fourCC("ai15"), AV_CODEC_ID_H264, avcC},
    {fourCC("ai16"), AV_CODEC_ID_H264, avcC},
    {fourCC("AVin"), AV_CODEC_ID_H264, avcC},
    {fourCC("aivx"), AV_CODEC_ID_H264, avcC},
    {fourCC("rv64"), AV_CODEC_ID_H264, avcC},
    {fourCC("xalg"), AV_CODEC_ID_H264, avcC},
    {fourCC("avlg"), AV_CODEC_ID_H264, avcC},
    {fourCC("dva1"), AV_CODEC_ID_H264, avcC},
    {fourCC("dvav"), AV_CODEC_ID_H264, avcC},
    {fourCC("hvc1"), AV_CODEC_ID_HEVC, hvcC},
    {fourCC("hev1"), AV_CODEC_ID_HEVC, hvcC},
    {fourCC("dvhe"), AV_CODEC_ID_HEVC, hvcC},
    // MPEG-1 and MPEG-2 (HDV, XDCAM, XDCAM EX and HD422, IMX, Avid).
    {fourCC("mp1v"), AV_CODEC_ID_MPEG1VIDEO},
    {fourCC("m1v "), AV_CODEC_ID_MPEG1VIDEO},
    {fourCC("m1v1"), AV_CODEC_ID_MPEG1VIDEO},
    {fourCC("mpeg"), AV_CODEC_ID_MPEG1VIDEO},
    {fourCC("mp2v"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("m2v1"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("AVmp"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("hdv1"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("hdv2"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("hdv3"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("hdv4"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("hdv5"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("hdv6"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("hdv7"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("hdv8"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("hdv9"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("hdva"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("xdv1"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("xdv2"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("xdv3"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("xdv4"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("xdv5"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("xdv6"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("xdv7"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("xdv8"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("xdv9"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("xdva"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("xdvb"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("xdvc"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("xdvd"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("xdve"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("xdvf"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("xd51"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("xd54"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("xd55"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("xd59"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("xd5a"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("xd5b"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("xd5c"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("xd5d"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("xd5e"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("xd5f"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("xdhd"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("xdh2"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("mx3n"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("mx3p"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("mx4n"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("mx4p"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("mx5n"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("mx5p"), AV_CODEC_ID_MPEG2VIDEO},
    // DV, DVCPRO, DVCPRO50 and DVCPRO HD.
    {fourCC("dvc "), AV_CODEC_ID_DVVIDEO},
    {fourCC("dvcp"), AV_CODEC_ID_DVVIDEO},
    {fourCC("dvpp"), AV_CODEC_ID_DVVIDEO},
    {fourCC("dvl "), AV_CODEC_ID_DVVIDEO},
    {fourCC("dvlp"), AV_CODEC_ID_DVVIDEO},
    {fourCC("dv5n"), AV_CODEC_ID_DVVIDEO},
    {fourCC("dv5p"), AV_CODEC_ID_DVVIDEO},
    {fourCC("dvh1"), AV_CODEC_ID_DVVIDEO},
    {fourCC("dvh2"), AV_CODEC_ID_DVVIDEO},
    {fourCC("dvh3"), AV_CODEC_ID_DVVIDEO},
    {fourCC("dvh4"), AV_CODEC_ID_DVVIDEO},
    {fourCC("dvh5"), AV_CODEC_ID_DVVIDEO},
    {fourCC("dvh6"), AV_CODEC_ID_DVVIDEO},
    {fourCC("dvhp"), AV_CODEC_ID_DVVIDEO},
    {fourCC("dvhq"), AV_CODEC_ID_DVVIDEO},
    {fourCC("AVdv"), AV_CODEC_ID_DVVIDEO},
    {fourCC("AVd1"), AV_CODEC_ID_DVVIDEO},
    // Editing and intermediate codecs.
    {fourCC("apch"), AV_CODEC_ID_PRORES},
    {fourCC("apcn"), AV_CODEC_ID_PRORES},
    {fourCC("apcs"), AV_CODEC_ID_PRORES},
    {fourCC("apco"), AV_CODEC_ID_PRORES},
    {fourCC("ap4h"), AV_CODEC_ID_PRORES},
    {fourCC("ap4x"), AV_CODEC_ID_PRORES},
    {fourCC("AVdn"), AV_CODEC_ID_DNXHD},
    {fourCC("AVdh"), AV_CODEC_ID_DNXHD},
    {fourCC("pxlt"), AV_CODEC_ID_PIXLET},
    {fourCC("Hap1"), AV_CODEC_ID_HAP},
    {fourCC("Hap5"), AV_CODEC_ID_HAP},
    {fourCC("HapY"), AV_CODEC_ID_HAP},
    {fourCC("HapA"), AV_CODEC_ID_HAP},
    {fourCC("HapM"), AV_CODEC_ID_HAP},
    {fourCC("DXD3"), AV_CODEC_ID_DXV},
    {fourCC("DXDI"), AV_CODEC_ID_DXV},
    {fourCC("nclc"), AV_CODEC_ID_NOTCHLC},
    {fourCC("ULRG"), AV_CODEC_ID_UTVIDEO},
    {fourCC("ULRA"), AV_CODEC_ID_UTVIDEO},
    {fourCC("ULY0"), AV_CODEC_ID_UTVIDEO},
    {fourCC("ULY2"), AV_CODEC_ID_UTVIDEO},
    {fourCC("ULY4"), AV_CODEC_ID_UTVIDEO},
    {fourCC("ULH0"), AV_CODEC_ID_UTVIDEO},
    {fourCC("ULH2"), AV_CODEC_ID_UTVIDEO},
    {fourCC("ULH4"), AV_CODEC_ID_UTVIDEO},
    {fourCC("M0R0"), AV_CODEC_ID_MAGICYUV},
    {fourCC("M0RA"), AV_CODEC_ID_MAGICYUV},
    {fourCC("M0RG"), AV_CODEC_ID_MAGICYUV},
    {fourCC("M0Y0"), AV_CODEC_ID_MAGICYUV},
    {fourCC("M0Y2"), AV_CODEC_ID_MAGICYUV},
    {fourCC("M0Y4"), AV_CODEC_ID_MAGICYUV},
    {fourCC("M8RG"), AV_CODEC_ID_MAGICYUV},
    {fourCC("M8RA"), AV_CODEC_ID_MAGICYUV},
    {fourCC("M8G0"), AV_CODEC_ID_MAGICYUV},
    {fourCC("M8Y0"), AV_CODEC_ID_MAGICYUV},
    {fourCC("M8Y2"), AV_CODEC_ID_MAGICYUV},
    {fourCC("M8Y4"), AV_CODEC_ID_MAGICYUV},
    {fourCC("M8YA"), AV_CODEC_ID_MAGICYUV},
    {fourCC("M2RA"), AV_CODEC_ID_MAGICYUV},
    {fourCC("M2RG"), AV_CODEC_ID_MAGICYUV},
    {fourCC("Shr0"), AV_CODEC_ID_SHEERVIDEO},
    {fourCC("Shr1"), AV_CODEC_ID_SHEERVIDEO},
    {fourCC("Shr2"), AV_CODEC_ID_SHEERVIDEO},
    {fourCC("Shr3"), AV_CODEC_ID_SHEERVIDEO},
    {fourCC("Shr4"), AV_CODEC_ID_SHEERVIDEO},
    {fourCC("Shr5"), AV_CODEC_ID_SHEERVIDEO},
    {fourCC("Shr6"), AV_CODEC_ID_SHEERVIDEO},
    {fourCC("Shr7"), AV_CODEC_ID_SHEERVIDEO},
    {fourCC("FFV1"), AV_CODEC_ID_FFV1},
    // Later codecs that QuickTime movies carry.
    {fourCC("VP31"), AV_CODEC_ID_VP3},
    {fourCC("vp08"), AV_CODEC_ID_VP8},
    {fourCC("vp09"), AV_CODEC_ID_VP9},
    {fourCC("av01"), AV_CODEC_ID_AV1, av1C},
    {fourCC("vc-1"), AV_CODEC_ID_VC1, dvc1},
    {fourCC("avs2"), AV_CODEC_ID_CAVS},
    {fourCC("drac"), AV_CODEC_ID_DIRAC},
};

}  // namespace

// The lookup is made in the libavcodec the program is running with, so the answer can differ
// between installations for the same table row. AV_CODEC_ID_NONE is turned away first, so the
// result of codecForObjectType can be passed in directly: an unmapped type simply has no decoder.
// A true result means that a decoder is registered, not that it will open for a particular stream;
// missing configuration data or unsupported dimensions show up later.
bool decoderExists(AVCodecID codec) { return codec != AV_CODEC_ID_NONE && avcodec_find_decoder(codec) != nullptr; }

// Goes through the table from the top and returns the address of the matching row. The rows have
// static storage, so the pointer stays valid for the whole run, and the caller must neither free
// nor change what it points to. The scan is linear over a few hundred rows, which suits a lookup
// made once per description better than one made for every frame.
const VideoCodec* findVideoCodec(FourCC format) {
  for (const VideoCodec& codec : kVideoCodecs) {
    // The whole 32-bit code must match, letter case and trailing spaces included. That is why
    // "SVQ1" and "svq1", or "h263" and "H263", have separate rows, and why "rle " (QuickTime
    // Animation) and "rle1" (SGI) lead to different codecs. A new spelling of a known code needs a
    // row of its own. If a code were listed twice, the upper row would win and the lower one would
    // never be reached.
    if (codec.format == format) return &codec;
  }
  // Null means that the code is not in the table, which is a different answer from a row whose
  // decoder is absent: that one is returned normally and fails at decoderExists or on opening.
  // Callers must test for null before reading the row.
  return nullptr;
}

// The object type is the byte in an "esds" atom that names the coding of the stream, so it can be
// more exact than the format code. The row for "mp4v" names MPEG-4 Part 2, yet an entry with that
// code may carry object type 0x61, for which this function gives MPEG-2. The mapping goes one way
// and several types share a codec, so a type cannot be recovered from the result.
AVCodecID codecForObjectType(uint8_t objectTypeIndication) {
  // ISO/IEC 14496-1, table 5 (objectTypeIndication values), the visual ones.
  switch (objectTypeIndication) {
    case 0x20: return AV_CODEC_ID_MPEG4;
    case 0x21: return AV_CODEC_ID_H264;
    // The step from 0x21 to 0x23 is deliberate in the numbering: 0x22 denotes H.264 parameter sets
    // rather than pictures, so it falls through to the default.
    case 0x23: return AV_CODEC_ID_HEVC;
    // The six values from 0x60 to 0x65 are the profiles of MPEG-2 video, from Simple to 4:2:2. One
    // libavcodec decoder ID covers them all and the profile is read from the stream itself, so the
    // distinction is dropped here.
    case 0x60:
    case 0x61:
    case 0x62:
    case 0x63:
    case 0x64:
    case 0x65: return AV_CODEC_ID_MPEG2VIDEO;
    // MPEG-1 video has an ID of its own in libavcodec, so it stays apart from the MPEG-2 group
    // above.
    case 0x6A: return AV_CODEC_ID_MPEG1VIDEO;
    // This type and JPEG 2000 below are still-image codings, where each sample is a complete
    // picture. They map to the same codec IDs as the table rows "jpeg" and "mjp2".
    case 0x6C: return AV_CODEC_ID_MJPEG;
    case 0x6E: return AV_CODEC_ID_JPEG2000;
    // Audio types end here too: 0x40, MPEG-4 audio, gives AV_CODEC_ID_NONE, for which
    // decoderExists is false. A caller that has a codec from the format's table row must therefore
    // test for NONE before replacing it with this result.
    default: return AV_CODEC_ID_NONE;
  }
}

}  // namespace orva::platform::formats
