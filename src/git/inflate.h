// zlib inflation with the output bounded by the caller: a stream never decides how much
// memory it gets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "git/fs.h"

namespace orvane::git {

// A source of compressed bytes.
class Input {
 public:
  virtual ~Input() = default;
  // The next chunk; empty at the end. Valid until the next call.
  virtual base::Result<std::string_view> Next() = 0;
};

class MemoryInput : public Input {
 public:
  explicit MemoryInput(std::string_view data) : data_(data) {}
  base::Result<std::string_view> Next() override {
    std::string_view d = data_;
    data_ = {};
    return d;
  }

 private:
  std::string_view data_;
};

// Reads a file sequentially from where it stands.
class FileInput : public Input {
 public:
  explicit FileInput(File& f) : f_(f) {}
  base::Result<std::string_view> Next() override;

 private:
  File& f_;
  char buf_[16384];
};

class Inflater {
 public:
  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Starts a new stream read from in. Without `check` the trailer's Adler-32 is neither
  // computed nor compared: for reads that stop early, where it could not be checked anyway.
  base::Error Reset(Input* in, bool check = true);
  // Up to n bytes of output; fewer only when the stream ended. A damaged or cut stream is
  // an error.
  base::Result<size_t> Read(void* out, size_t n);
  // The stream must end here: no further output, and its trailer complete.
  base::Error Finish();
  // The whole output of a stream that must inflate to exactly `size` bytes.
  base::Result<std::string> ReadExact(size_t size);
  // Compressed bytes consumed by the current stream so far.
  uint64_t Consumed() const;

 private:
  struct Impl;
  Impl* z_;
};

// What InflatePrefix did.
struct PrefixRead {
  enum Status {
    Stopped,  // stop found what it wanted
    Ended,    // the stream ended
    Full,     // out is full
    Starved,  // the input ended first: the caller goes on with a streaming read
    Corrupt,
  };
  Status status;
  size_t produced;  // bytes of out that hold the result
};
// Where a prefix read may end, asked at each line feed written (at `at`, its line beginning at
// `from`), in order, also where one copy writes several: how many bytes of out are wanted; npos
// to go on; or a length beyond out to be asked again (at its last byte, `from` then the start
// of the unfinished line) once out is that long, if no line feed comes first. out may already
// hold bytes past `at`.
using PrefixStop = size_t (*)(std::string_view out, size_t from, size_t at);
// Decodes the zlib stream at the start of `in` into out (at most cap bytes) until stop says so,
// the stream ends, out is full or `in` runs out. For reads that stop early: nothing is checked
// that decoding does not need, the checksum included.
PrefixRead InflatePrefix(std::string_view in, char* out, size_t cap, PrefixStop stop);

}  // namespace orvane::git
