/*
 * Turns the two kinds of codec identifier found in a sample description into libavcodec codec IDs.
 * A constant table, searched by four-character code, gives the codec together with the place its
 * configuration is stored and the way its grey depths are treated. A separate switch translates
 * the object type byte of an 'esds' extension, which can name a more exact codec than the code
 * did. decoderConfiguration joins the two: it starts from the table entry's codec and lets a
 * recognised object type replace it. Nothing here changes at run time, so the lookups depend on no
 * order of calls.
 */
#include "platform/video/video_codecs.h"

namespace orva::platform::video {
namespace {

using enum CodecConfiguration;

// Every QuickTime video format we can decode. A code listed here whose decoder is missing from
// the libavcodec we run on is refused when the decoder is opened, like an unknown code.
constexpr VideoCodec kVideoCodecs[] = {
    // Uncompressed: the depth (or the code) says the pixel layout.
    {fourCC("raw "), AV_CODEC_ID_RAWVIDEO},
    {fourCC("2vuy"), AV_CODEC_ID_RAWVIDEO},
    {fourCC("yuv2"), AV_CODEC_ID_RAWVIDEO},
    {fourCC("yuvs"), AV_CODEC_ID_RAWVIDEO},
    {fourCC("v210"), AV_CODEC_ID_V210},
    {fourCC("v308"), AV_CODEC_ID_V308},
    {fourCC("v408"), AV_CODEC_ID_V408},
    {fourCC("v410"), AV_CODEC_ID_V410},
    {fourCC("r210"), AV_CODEC_ID_R210},
    {fourCC("R10k"), AV_CODEC_ID_R10K},
    // Apple's classic codecs.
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
    // Still-image codecs, one picture per sample.
    {fourCC("jpeg"), AV_CODEC_ID_MJPEG},
    {fourCC("mjpa"), AV_CODEC_ID_MJPEG},
    {fourCC("mjpb"), AV_CODEC_ID_MJPEGB},
    {fourCC("dmb1"), AV_CODEC_ID_MJPEG},
    {fourCC("png "), AV_CODEC_ID_PNG},
    {fourCC("tiff"), AV_CODEC_ID_TIFF},
    {fourCC("tga "), AV_CODEC_ID_TARGA},
    {fourCC("gif "), AV_CODEC_ID_GIF},
    {fourCC("mjp2"), AV_CODEC_ID_JPEG2000},
    // MPEG-4 Part 2 and H.263.
    {fourCC("mp4v"), AV_CODEC_ID_MPEG4, esds},
    {fourCC("DIVX"), AV_CODEC_ID_MPEG4, esds},
    {fourCC("XVID"), AV_CODEC_ID_MPEG4, esds},
    {fourCC("3IV2"), AV_CODEC_ID_MPEG4, esds},
    {fourCC("h263"), AV_CODEC_ID_H263},
    {fourCC("H263"), AV_CODEC_ID_H263},
    {fourCC("s263"), AV_CODEC_ID_H263},
    // H.264 and HEVC.
    {fourCC("avc1"), AV_CODEC_ID_H264, avcC},
    {fourCC("avc3"), AV_CODEC_ID_H264, avcC},
    {fourCC("hvc1"), AV_CODEC_ID_HEVC, hvcC},
    {fourCC("hev1"), AV_CODEC_ID_HEVC, hvcC},
    // MPEG-1 and MPEG-2 (HDV, XDCAM, IMX).
    {fourCC("mp1v"), AV_CODEC_ID_MPEG1VIDEO},
    {fourCC("m1v "), AV_CODEC_ID_MPEG1VIDEO},
    {fourCC("mp2v"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("m2v1"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("hdv1"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("hdv2"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("hdv3"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("hdv5"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("hdv6"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("xdv1"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("xdv2"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("xdv3"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("xdv5"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("xdv6"), AV_CODEC_ID_MPEG2VIDEO},
    {fourCC("xdvc"), AV_CODEC_ID_MPEG2VIDEO},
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
    {fourCC("dv5n"), AV_CODEC_ID_DVVIDEO},
    {fourCC("dv5p"), AV_CODEC_ID_DVVIDEO},
    {fourCC("dvh2"), AV_CODEC_ID_DVVIDEO},
    {fourCC("dvh3"), AV_CODEC_ID_DVVIDEO},
    {fourCC("dvh5"), AV_CODEC_ID_DVVIDEO},
    {fourCC("dvh6"), AV_CODEC_ID_DVVIDEO},
    {fourCC("dvhp"), AV_CODEC_ID_DVVIDEO},
    {fourCC("dvhq"), AV_CODEC_ID_DVVIDEO},
    {fourCC("AVdv"), AV_CODEC_ID_DVVIDEO},
    {fourCC("AVd1"), AV_CODEC_ID_DVVIDEO},
    // ProRes.
    {fourCC("apch"), AV_CODEC_ID_PRORES},
    {fourCC("apcn"), AV_CODEC_ID_PRORES},
    {fourCC("apcs"), AV_CODEC_ID_PRORES},
    {fourCC("apco"), AV_CODEC_ID_PRORES},
    {fourCC("ap4h"), AV_CODEC_ID_PRORES},
    {fourCC("ap4x"), AV_CODEC_ID_PRORES},
    // Later codecs that QuickTime movies carry.
    {fourCC("VP31"), AV_CODEC_ID_VP3},
    {fourCC("vp08"), AV_CODEC_ID_VP8},
    {fourCC("vp09"), AV_CODEC_ID_VP9},
    {fourCC("av01"), AV_CODEC_ID_AV1, av1C},
    {fourCC("Hap1"), AV_CODEC_ID_HAP},
    {fourCC("Hap5"), AV_CODEC_ID_HAP},
    {fourCC("HapY"), AV_CODEC_ID_HAP},
    {fourCC("ULRG"), AV_CODEC_ID_UTVIDEO},
    {fourCC("ULRA"), AV_CODEC_ID_UTVIDEO},
    {fourCC("ULY0"), AV_CODEC_ID_UTVIDEO},
    {fourCC("ULY2"), AV_CODEC_ID_UTVIDEO},
    {fourCC("ULY4"), AV_CODEC_ID_UTVIDEO},
    {fourCC("ULH0"), AV_CODEC_ID_UTVIDEO},
    {fourCC("ULH2"), AV_CODEC_ID_UTVIDEO},
    {fourCC("ULH4"), AV_CODEC_ID_UTVIDEO},
    {fourCC("FFV1"), AV_CODEC_ID_FFV1},
};

}  // namespace

// Searches the table from the top, so if a code were ever entered twice, the upper row would win
// and the lower one would never be reached. The pointer refers to the constant table itself: the
// caller doesn't own it, and it stays valid for the whole run of the program.
const VideoCodec* findVideoCodec(FourCC format) {
  for (const VideoCodec& codec : kVideoCodecs) {
    // The match is exact in case and padding, which is why 'SVQ1' and 'svq1', or 'h263' and
    // 'H263', each need a row. Short codes are filled up with spaces, as in "raw ", and would not
    // match without them.
    if (codec.format == format) return &codec;
  }
  // Null means only that the table has no row for the code. A code that has a row can still fail
  // later, when the running libavcodec lacks its decoder.
  return nullptr;
}

// The answer replaces only the codec ID; the configuration source and grey depth rule still come
// from the row of the four-character code. For example, an 'mp4v' description whose 'esds' states
// 0x6C starts as MPEG-4 from the table and ends as Motion JPEG, while its configuration is still
// the decoder-specific info of the 'esds'.
AVCodecID codecForObjectType(uint8_t objectTypeIndication) {
  // ISO/IEC 14496-1, table 5 (objectTypeIndication values), the visual ones.
  switch (objectTypeIndication) {
    // For 'mp4v' this confirms the codec the table already gave.
    case 0x20: return AV_CODEC_ID_MPEG4;
    case 0x21: return AV_CODEC_ID_H264;
    case 0x23: return AV_CODEC_ID_HEVC;
    // All six values from 0x60 to 0x65 share one decoder, so the distinction between them is
    // dropped here.
    case 0x60: case 0x61: case 0x62: case 0x63: case 0x64: case 0x65: return AV_CODEC_ID_MPEG2VIDEO;
    case 0x6A: return AV_CODEC_ID_MPEG1VIDEO;
    case 0x6C: return AV_CODEC_ID_MJPEG;
    case 0x6E: return AV_CODEC_ID_JPEG2000;
    // Must stay AV_CODEC_ID_NONE, since decoderConfiguration tests for exactly that value before
    // it overrides the table's codec.
    default: return AV_CODEC_ID_NONE;
  }
}

}  // namespace orva::platform::video
