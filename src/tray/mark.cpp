// The mark on the tray icon while a live session is open, drawn into the ICO's own images so it
// looks right at every size the shell picks.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tray/tray.h"

namespace orvane::tray {

namespace {

uint32_t le32(const std::string& b, size_t at) {
  auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(b[at + i])); };
  return u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
}
uint16_t le16(const std::string& b, size_t at) {
  auto u = [&](size_t i) { return static_cast<uint16_t>(static_cast<unsigned char>(b[at + i])); };
  return static_cast<uint16_t>(u(0) | u(1) << 8);
}
void put32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put16(std::string& b, uint16_t v) {
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>(v >> 8));
}

struct rgba {
  double r, g, b, a;
};

// The mark's colour at (x, y) in units of the side: a red disc in a white ring, touching the
// lower right edges; transparent elsewhere.
rgba markAt(double x, double y, int side) {
  // Small icons get a ring at least one pixel wide, so the dot stands off any background.
  const double outer = 0.36, ring = std::max(0.07, 1.1 / side);
  const double cx = 1 - outer, cy = 1 - outer;
  const double d = std::hypot(x - cx, y - cy);
  if (d > outer) return {0, 0, 0, 0};
  if (d > outer - ring) return {255, 255, 255, 1};
  return {0xDC, 0x26, 0x26, 1};
}

// Draws the mark into one image: a BITMAPINFOHEADER of 32 bits per pixel, bottom-up BGRA rows,
// then the AND mask. False when the image is not of that kind.
bool drawMark(std::string& img) {
  if (img.size() < 40 || le32(img, 0) != 40) return false;
  const int32_t w = static_cast<int32_t>(le32(img, 4)), h2 = static_cast<int32_t>(le32(img, 8));
  if (w <= 0 || w > 256 || h2 != 2 * w || le16(img, 14) != 32 || le32(img, 16) != 0) return false;
  const size_t n = static_cast<size_t>(w);
  const size_t maskStride = ((n + 31) / 32) * 4;
  if (img.size() < 40 + n * n * 4 + maskStride * n) return false;
  constexpr int kSamples = 4;
  for (size_t y = 0; y < n; y++) {
    for (size_t x = 0; x < n; x++) {
      rgba m{0, 0, 0, 0};
      for (int sy = 0; sy < kSamples; sy++) {
        for (int sx = 0; sx < kSamples; sx++) {
          rgba c = markAt((x + (sx + 0.5) / kSamples) / n, (y + (sy + 0.5) / kSamples) / n,
                          static_cast<int>(n));
          m.r += c.r * c.a, m.g += c.g * c.a, m.b += c.b * c.a, m.a += c.a;
        }
      }
      if (m.a == 0) continue;
      const double cover = m.a / (kSamples * kSamples);
      m.r /= m.a, m.g /= m.a, m.b /= m.a;
      const size_t row = n - 1 - y;  // bottom-up
      char* px = &img[40 + (row * n + x) * 4];
      auto at = [&](int i) { return static_cast<double>(static_cast<unsigned char>(px[i])); };
      const double da = at(3) / 255, oa = cover + da * (1 - cover);
      auto mix = [&](double src, double dst) {
        return static_cast<char>(std::lround((src * cover + dst * da * (1 - cover)) / oa));
      };
      px[0] = mix(m.b, at(0));
      px[1] = mix(m.g, at(1));
      px[2] = mix(m.r, at(2));
      px[3] = static_cast<char>(std::lround(oa * 255));
      // The mask's bit clear: this pixel is drawn.
      char& bits = img[40 + n * n * 4 + row * maskStride + x / 8];
      bits = static_cast<char>(static_cast<unsigned char>(bits) & ~(0x80u >> (x % 8)));
    }
  }
  return true;
}

}  // namespace

std::string MarkICO(const std::string& ico) {
  if (ico.size() < 6 || le16(ico, 0) != 0 || le16(ico, 2) != 1) return "";
  const size_t count = le16(ico, 4);
  if (ico.size() < 6 + 16 * count) return "";
  struct entry {
    std::string dir;  // the 16 bytes of its directory entry
    std::string img;
  };
  std::vector<entry> kept;
  for (size_t i = 0; i < count; i++) {
    const size_t e = 6 + 16 * i;
    const uint32_t len = le32(ico, e + 8), off = le32(ico, e + 12);
    if (off > ico.size() || len > ico.size() - off) continue;
    entry x{ico.substr(e, 16), ico.substr(off, len)};
    if (drawMark(x.img)) kept.push_back(std::move(x));
  }
  if (kept.empty()) return "";
  std::string out;
  put16(out, 0), put16(out, 1), put16(out, static_cast<uint16_t>(kept.size()));
  uint32_t offset = static_cast<uint32_t>(6 + 16 * kept.size());
  for (const auto& x : kept) {
    out += x.dir.substr(0, 8);
    put32(out, static_cast<uint32_t>(x.img.size()));
    put32(out, offset);
    offset += static_cast<uint32_t>(x.img.size());
  }
  for (const auto& x : kept) out += x.img;
  return out;
}

}  // namespace orvane::tray
