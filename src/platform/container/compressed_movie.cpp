#include "platform/container/compressed_movie.h"

#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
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
constexpr uint64_t kInitialInflateBytes = 64 * 1024;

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

// Inflates into a buffer that grows with what the stream really produces, up to the stated size,
// so a lying size costs no more memory than the data behind it.
Result inflateExactly(std::span<const uint8_t> compressed, uint32_t statedSize, std::vector<uint8_t>& output) {
  if (compressed.size() > std::numeric_limits<uInt>::max()) return Result::malformed;
  InflateStream inflater;
  if (inflater.initStatus() == Z_MEM_ERROR) return Result::outOfMemory;
  if (inflater.initStatus() != Z_OK) return Result::malformed;
  z_stream& stream = inflater.stream();
  stream.next_in = compressed.data();
  stream.avail_in = uInt(compressed.size());
  // One byte more than stated, so that a stream longer than stated shows by filling it.
  const uint64_t capacity = uint64_t(statedSize) + 1;
  std::vector<uint8_t> inflated(std::min(capacity, std::max<uint64_t>(kInitialInflateBytes, compressed.size() * 4)));
  for (;;) {
    const size_t produced = stream.total_out;
    stream.next_out = inflated.data() + produced;
    stream.avail_out = uInt(inflated.size() - produced);
    const int status = inflate(&stream, Z_NO_FLUSH);
    if (status == Z_STREAM_END) break;
    if (status == Z_MEM_ERROR) return Result::outOfMemory;
    // Corrupt data, or data cut short: the input is used up and the buffer is not full.
    if (status != Z_OK || stream.avail_out != 0) return Result::malformed;
    // Output full before the stream's end: more than stated once the spare byte is used.
    if (inflated.size() == capacity) return Result::malformed;
    inflated.resize(std::min(capacity, uint64_t(inflated.size()) * 2));
  }
  if (stream.total_out != statedSize) return Result::malformed;
  inflated.resize(statedSize);
  output = std::move(inflated);
  return Result::ok;
}

}  // namespace

Result inflateCompressedMovie(std::span<const uint8_t> cmovPayload, std::vector<uint8_t>& movieAtom) {
  bool haveMethod = false;
  FourCC method = 0;
  std::span<const uint8_t> compressedData;
  bool haveData = false;
  const Result walk = forEachChildAtom(cmovPayload, [&](const Atom& atom) -> Result {
    if (atom.type == fourCC("dcom")) {
      ByteReader reader(atom.payload);
      method = reader.fourCC();
      if (!reader.ok()) return Result::malformed;
      haveMethod = true;
    } else if (atom.type == fourCC("cmvd")) {
      compressedData = atom.payload;
      haveData = true;
    }
    return Result::ok;
  });
  if (walk != Result::ok) return walk;
  if (!haveMethod || !haveData || method != fourCC("zlib")) return Result::malformed;

  ByteReader reader(compressedData);
  const uint32_t statedSize = reader.u32();
  const auto deflated = reader.rest();
  if (!reader.ok() || statedSize < kMinInflatedMovieBytes || statedSize > kMaxInflatedMovieBytes ||
      statedSize > uint64_t(deflated.size()) * kMaxDeflateRatio) {
    return Result::malformed;
  }
  return inflateExactly(deflated, statedSize, movieAtom);
}

}  // namespace orva::platform::container
