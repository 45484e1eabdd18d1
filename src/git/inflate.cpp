#include "git/inflate.h"

#include <zlib.h>

#include <cstring>

namespace orvane::git {

base::Result<std::string_view> FileInput::Next() {
  auto n = f_.Read(buf_, sizeof buf_);
  if (!n.ok()) return n.error();
  return std::string_view(buf_, *n);
}

struct Inflater::Impl {
  z_stream zs{};
  bool ready = false;  // inflateInit succeeded
  bool ended = false;  // Z_STREAM_END seen
  bool inputDone = false;
  Input* in = nullptr;
};

Inflater::Inflater() : z_(new Impl) {
  if (inflateInit(&z_->zs) == Z_OK) z_->ready = true;
}

Inflater::~Inflater() {
  if (z_->ready) inflateEnd(&z_->zs);
  delete z_;
}

base::Error Inflater::Reset(Input* in, bool check) {
  if (!z_->ready) return base::Error("zlib: out of memory");
  if (inflateReset(&z_->zs) != Z_OK || inflateValidate(&z_->zs, check ? 1 : 0) != Z_OK)
    return base::Error("zlib: reset failed");
  z_->zs.next_in = nullptr;
  z_->zs.avail_in = 0;
  z_->ended = false;
  z_->inputDone = false;
  z_->in = in;
  return {};
}

base::Result<size_t> Inflater::Read(void* out, size_t n) {
  z_stream& zs = z_->zs;
  auto* dst = static_cast<Bytef*>(out);
  size_t done = 0;
  while (done < n && !z_->ended) {
    if (zs.avail_in == 0 && !z_->inputDone) {
      auto chunk = z_->in->Next();
      if (!chunk.ok()) return chunk.error();
      if (chunk->empty()) {
        z_->inputDone = true;
      } else {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk->data()));
        // Chunks are small; a huge one is fed in parts through the loop.
        zs.avail_in = static_cast<uInt>(chunk->size() > (1u << 30) ? (1u << 30) : chunk->size());
      }
    }
    size_t want = n - done;
    if (want > (1u << 30)) want = 1u << 30;
    zs.next_out = dst + done;
    zs.avail_out = static_cast<uInt>(want);
    uInt inBefore = zs.avail_in;
    int rc = inflate(&zs, Z_NO_FLUSH);
    size_t produced = want - zs.avail_out;
    done += produced;
    if (rc == Z_STREAM_END) {
      z_->ended = true;
      break;
    }
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR) {
      // No progress was possible: either more input is needed or the stream is cut short.
      if (z_->inputDone && zs.avail_in == 0) return base::Error("zlib: compressed data ends early");
      if (produced == 0 && inBefore == zs.avail_in && zs.avail_in != 0)
        return base::Error("zlib: no progress");
      continue;
    }
    return base::Error(rc == Z_MEM_ERROR ? "zlib: out of memory" : "zlib: corrupt compressed data");
  }
  return done;
}

base::Error Inflater::Finish() {
  // Reading one more byte must yield nothing and complete the stream (the Adler-32 trailer).
  unsigned char extra;
  auto n = Read(&extra, 1);
  if (!n.ok()) return n.error();
  if (*n != 0) return base::Error("zlib: more data than the object's size");
  if (!z_->ended) return base::Error("zlib: compressed data ends early");
  return {};
}

uint64_t Inflater::Consumed() const { return z_->zs.total_in; }

base::Result<std::string> Inflater::ReadExact(size_t size) {
  // Room beyond the declared size lets zlib take its fast path (it needs 258 bytes of output
  // space) and shows a stream that holds more than declared in the same pass.
  constexpr size_t kSlack = 320;
  std::string out(size + kSlack, '\0');
  auto n = Read(out.data(), out.size());
  if (!n.ok()) return n.error();
  if (*n < size) return base::Error("zlib: data shorter than the object's size");
  if (*n > size) return base::Error("zlib: more data than the object's size");
  if (!z_->ended) {
    if (auto err = Finish()) return err;
  }
  out.resize(size);
  return out;
}

}  // namespace orvane::git
