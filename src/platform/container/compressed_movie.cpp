#include "platform/container/compressed_movie.h"

#define ZLIB_CONST
#include <zlib.h>

#include <limits>

#include "platform/container/atom_walker.h"
#include "platform/container/byte_reader.h"

namespace orva::platform::container {
namespace {

// Deflate cannot expand data by more than 1032 to 1 (a 258-byte match coded in two bits), so a
// stated size beyond that is a lie, refused before anything is allocated for it.
constexpr uint64_t kMaxDeflateRatio = 1032;
// The smallest movie atom is its own 8-byte header.
constexpr uint32_t kMinInflatedMovieBytes = 8;

// Owns an inflate stream from inflateInit to inflateEnd.
class InflateStream {
 public:
  InflateStream() { status_ = inflateInit(&stream_); }
  ~InflateStream() {
    if (status_ == Z_OK) inflateEnd(&stream_);
  }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;

  int initStatus() const { return status_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  int status_ = Z_STREAM_ERROR;
};

OSErr inflateExactly(std::span<const uint8_t> compressed, uint32_t statedSize,
                     std::vector<uint8_t>& output) {
  if (compressed.size() > std::numeric_limits<uInt>::max()) return err::invalidMovie;
  InflateStream inflater;
  if (inflater.initStatus() == Z_MEM_ERROR) return err::memFull;
  if (inflater.initStatus() != Z_OK) return err::invalidMovie;
  std::vector<uint8_t> inflated(statedSize);
  z_stream& stream = inflater.stream();
  stream.next_in = compressed.data();
  stream.avail_in = uInt(compressed.size());
  stream.next_out = inflated.data();
  stream.avail_out = uInt(inflated.size());
  // The whole output buffer is there, so one call either reaches the end of the stream or shows
  // that the data is corrupt, cut short (input used up) or longer than stated (output full).
  const int status = inflate(&stream, Z_FINISH);
  if (status == Z_MEM_ERROR) return err::memFull;
  if (status != Z_STREAM_END || stream.total_out != statedSize) return err::invalidMovie;
  output = std::move(inflated);
  return err::noErr;
}

}  // namespace

OSErr inflateCompressedMovie(std::span<const uint8_t> cmovPayload, std::vector<uint8_t>& movieAtom) {
  bool haveMethod = false;
  FourCC method = 0;
  std::span<const uint8_t> compressedData;
  bool haveData = false;
  const OSErr walk = forEachChildAtom(cmovPayload, [&](const Atom& atom) -> OSErr {
    if (atom.type == fourCC("dcom")) {
      ByteReader reader(atom.payload);
      method = reader.fourCC();
      if (!reader.ok()) return err::invalidMovie;
      haveMethod = true;
    } else if (atom.type == fourCC("cmvd")) {
      compressedData = atom.payload;
      haveData = true;
    }
    return err::noErr;
  });
  if (walk) return walk;
  if (!haveMethod || !haveData || method != fourCC("zlib")) return err::invalidMovie;

  ByteReader reader(compressedData);
  const uint32_t statedSize = reader.u32();
  const auto deflated = reader.rest();
  if (!reader.ok() || statedSize < kMinInflatedMovieBytes || statedSize > kMaxInflatedMovieBytes ||
      statedSize > uint64_t(deflated.size()) * kMaxDeflateRatio) {
    return err::invalidMovie;
  }
  return inflateExactly(deflated, statedSize, movieAtom);
}

}  // namespace orva::platform::container
