#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "git/inflate.h"
#include "git/object.h"

namespace orvane::git {
namespace {

// A zlib stream of data made with the given level and strategy; with `flushEvery`, the stream
// is cut into blocks (some of them empty stored ones) at that many bytes.
std::string compress(std::string_view data, int level, int strategy, size_t flushEvery = 0) {
  z_stream zs{};
  deflateInit2(&zs, level, Z_DEFLATED, 15, 8, strategy);
  std::string out(deflateBound(&zs, data.size()) + 64 + data.size() / 8, '\0');
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  size_t at = 0;
  do {
    size_t n = flushEvery ? std::min(flushEvery, data.size() - at) : data.size() - at;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
    zs.avail_in = static_cast<uInt>(n);
    at += n;
    deflate(&zs, at == data.size() ? Z_FINISH : Z_SYNC_FLUSH);
  } while (at < data.size());
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// zlib's answer, its checksum not checked: the output, and whether the stream ended soundly.
std::pair<std::string, bool> zlibInflate(std::string_view stream, size_t most) {
  z_stream zs{};
  inflateInit(&zs);
  inflateValidate(&zs, 0);
  std::string out(most + 1, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  zs.avail_in = static_cast<uInt>(stream.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return {out, rc == Z_STREAM_END};
}

PrefixRead inflate(std::string_view stream, std::string& out, size_t cap,
                   PrefixStop stop = nullptr) {
  out.assign(cap, '\0');
  PrefixRead r = InflatePrefix(stream, out.data(), cap, stop);
  out.resize(r.produced);
  return r;
}

std::vector<std::string> samples() {
  uint64_t x = 7;
  auto rnd = [&] {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<unsigned char>(x >> 56);
  };
  std::string commit =
      "tree 9c3f0e5a5b8f1e2d4c6b7a8990a1b2c3d4e5f607\nparent "
      "1234567890abcdef1234567890abcdef12345678\nauthor Ada <ada@example.com> 1600000060 +0000\n"
      "committer Ada <ada@example.com> 1600000060 +0000\n\ncommit number 1\n\nA body line.\n";
  std::string text, noise, runs;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of text\n";
  for (int i = 0; i < 40000; ++i) noise += static_cast<char>(rnd());
  for (int i = 0; i < 300; ++i) runs += std::string(rnd() % 300 + 1, static_cast<char>(rnd()));
  return {"", "x", commit, commit + std::string(5000, 'm'), text, noise, runs};
}

TEST(InflatePrefix, DecodesWhatZlibDecodes) {
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  for (const std::string& data : samples()) {
    for (int level : {0, 1, 6, 9}) {
      for (int strategy : strategies) {
        for (size_t flush : {size_t(0), size_t(1000)}) {
          SCOPED_TRACE(testing::Message() << data.size() << " bytes, level " << level
                                          << ", strategy " << strategy << ", flush " << flush);
          std::string z = compress(data, level, strategy, flush), out;
          PrefixRead r = inflate(z, out, data.size() + 10);
          EXPECT_EQ(r.status, PrefixRead::Ended);
          EXPECT_EQ(out, data);
          if (data.size() > 3) {
            r = inflate(z, out, data.size() / 3);
            EXPECT_EQ(r.status, PrefixRead::Full);
            EXPECT_EQ(out, data.substr(0, data.size() / 3));
          }
        }
      }
    }
  }
}

TEST(InflatePrefix, StopsWhereAskedAndWhereTheInputEnds) {
  std::string data = samples()[2];
  auto headerEnd = [](std::string_view b, size_t, size_t nl) {
    return HeaderEnd(b, nl >= 2 ? nl - 2 : 0);
  };
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY}) {
    std::string z = compress(data, 9, strategy), out;
    PrefixRead r = inflate(z, out, 4096, headerEnd);
    EXPECT_EQ(r.status, PrefixRead::Stopped);
    EXPECT_EQ(out, data.substr(0, HeaderEnd(data)));
    // Cut anywhere, the stream starves (or, cut in its trailer, ends): what came out is the
    // data's start, and a cut is never taken for damage.
    for (size_t cut = 0; cut < z.size(); ++cut) {
      r = inflate(std::string_view(z).substr(0, cut), out, data.size());
      EXPECT_TRUE(r.status == PrefixRead::Starved || r.status == PrefixRead::Ended) << cut;
      EXPECT_EQ(out, data.substr(0, out.size())) << cut;
    }
  }
}

TEST(InflatePrefix, AsksAtEveryLineFeedOfACopy) {
  // Long copies of "a\nb\n" hold many line feeds; a stop that looks only at the line ending
  // where it is asked, from where it is told the line begins, finds its line only if every one
  // of them is reported with its own start.
  std::string data;
  for (int i = 0; i < 300; ++i) data += "a\nb\n";
  PrefixStop late = [](std::string_view b, size_t from, size_t nl) {
    return nl >= 100 && nl - from == 1 && b[from] == 'b' ? nl + 1 : std::string_view::npos;
  };
  for (int level : {1, 6, 9}) {
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
      std::string z = compress(data, level, strategy), out;
      PrefixRead r = inflate(z, out, data.size(), late);
      EXPECT_EQ(r.status, PrefixRead::Stopped) << level << " " << strategy;
      EXPECT_EQ(out, data.substr(0, 104)) << level << " " << strategy;
    }
  }
}

// Every call a prefix read made to its stop, and whether each told the truth: a line feed at
// `at` (or, for a call asked for by length, the last byte), and `from` just past the line feed
// before it.
struct StopLog {
  static inline std::vector<std::pair<size_t, size_t>> calls;
  static inline std::vector<std::string> wrong;
  static inline bool askByLength = false;
  static size_t stop(std::string_view b, size_t from, size_t at) {
    calls.emplace_back(from, at);
    size_t start = at == 0 ? std::string_view::npos : b.rfind('\n', at - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    if (at >= b.size() || from != start)
      wrong.push_back("from " + std::to_string(from) + " at " + std::to_string(at));
    // Asked again three bytes on, wherever that falls.
    return askByLength ? b.size() + 3 : std::string_view::npos;
  }
};

TEST(InflatePrefix, TellsTheStopWhereEachLineBegins) {
  std::string lines;
  for (int i = 0; i < 400; ++i) lines += std::string(i % 7, 'a' + i % 3) + "\n";
  for (const std::string& data : {samples()[2], samples()[4].substr(0, 3000), lines}) {
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY}) {
      for (bool byLength : {false, true}) {
        SCOPED_TRACE(testing::Message() << data.size() << " bytes, strategy " << strategy
                                        << (byLength ? ", asked by length" : ""));
        StopLog::calls.clear();
        StopLog::wrong.clear();
        StopLog::askByLength = byLength;
        std::string z = compress(data, 9, strategy), out;
        PrefixRead r = inflate(z, out, data.size(), &StopLog::stop);
        EXPECT_EQ(r.status, PrefixRead::Ended);
        EXPECT_EQ(out, data);
        EXPECT_EQ(StopLog::wrong, std::vector<std::string>());
        // Each line feed once, in order.
        std::vector<size_t> asked, want;
        for (auto [from, at] : StopLog::calls) {
          if (data[at] == '\n') asked.push_back(at);
        }
        for (size_t i = 0; i < data.size(); ++i) {
          if (data[i] == '\n') want.push_back(i);
        }
        EXPECT_EQ(asked, want);
      }
    }
  }
}

TEST(InflatePrefix, HeaderStopsEndWhereTheWholeBytesSay) {
  const std::string p(40, 'a'), q(40, 'b'), sig = "Ada <ada@example.com> 1600000060 +0000";
  std::string octopus = "tree " + q + "\n";
  for (int i = 0; i < 13; ++i) octopus += "parent " + (i % 2 ? p : q) + "\n";
  const std::string headers[] = {
      octopus + "author " + sig + "\ncommitter " + sig + "\n\nmerge\n",
      "tree " + q + "\nparent " + p + "\nauthor " + sig + "\ncommitter " + sig +
          "\ngpgsig -----BEGIN\n parent " + p + "\n -----END\n\nsigned\n",
      "tree " + q + "\nauthor " + sig + "\nparent " + p + "\ncommitter " + sig + "\n\nlate\n",
      "tree " + q + "\r\nparent " + p + "\r\nauthor " + sig + "\r\n\r\nno committer\r\n",
      "tree " + q + "\nparent " + p + "\n",
      // Lines after the parents that begin as a parent line would, or are shorter than one.
      "tree " + q + "\nparent " + p + "\nparents of this line are none\n\nm\n",
      "tree " + q + "\nparent " + p + "\npa\nparent " + p + "\n\nm\n",
      "tree " + q + "\nparent " + p + "\nparent\n\nm\n",
  };
  for (const std::string& h : headers) {
    for (HeaderPart part : {HeaderPart::Whole, HeaderPart::Parents, HeaderPart::Committer}) {
      size_t want = HeaderPartEnd(h, part);
      for (int level : {1, 9}) {
        std::string z = compress(h, level, Z_DEFAULT_STRATEGY), out;
        PrefixRead r = inflate(z, out, h.size(), HeaderStop(part));
        SCOPED_TRACE(testing::Message() << h << " part " << int(part) << " level " << level);
        EXPECT_EQ(r.status, want == std::string::npos ? PrefixRead::Ended : PrefixRead::Stopped);
        EXPECT_EQ(out, h.substr(0, want));
      }
    }
  }
  // Where each part ends.
  EXPECT_EQ(HeaderPartEnd(headers[0], HeaderPart::Parents), headers[0].find("author"));
  EXPECT_EQ(HeaderPartEnd(headers[0], HeaderPart::Committer), headers[0].find("\n\n") + 1);
  EXPECT_EQ(HeaderPartEnd(headers[0], HeaderPart::Whole), headers[0].find("\n\n") + 2);
  EXPECT_EQ(HeaderPartEnd(headers[2], HeaderPart::Parents), headers[2].find("author"));
  EXPECT_EQ(HeaderPartEnd(headers[3], HeaderPart::Committer), headers[3].find("\r\n\r\n") + 2);
  EXPECT_EQ(HeaderPartEnd(headers[4], HeaderPart::Parents), std::string::npos);
}

TEST(InflatePrefix, DamageIsFoundAsZlibFindsIt) {
  // Every bit of a few streams flipped in turn: where zlib decodes the stream to its end, the
  // same bytes come out; where zlib fails, so does this decoder (or it runs out of input). Zero
  // bytes follow each stream: a flip can make its data longer, and this decoder never reads
  // the checksum that zlib would then find missing.
  std::vector<std::string> streams;
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED})
    streams.push_back(compress(samples()[2], 9, strategy));
  streams.push_back(compress(samples()[4].substr(0, 600), 0, Z_DEFAULT_STRATEGY));
  streams.push_back(compress(samples()[6].substr(0, 2000), 6, Z_RLE));
  for (const std::string& z : streams) {
    for (size_t bit = 0; bit < z.size() * 8; ++bit) {
      std::string bad = z, out;
      bad[bit / 8] = static_cast<char>(bad[bit / 8] ^ (1 << (bit % 8)));
      bad += std::string(64, '\0');
      auto [want, ok] = zlibInflate(bad, 1 << 16);
      PrefixRead r = inflate(bad, out, 1 << 16);
      if (ok) {
        EXPECT_EQ(r.status, PrefixRead::Ended) << bit;
        EXPECT_EQ(out, want) << bit;
      } else {
        EXPECT_TRUE(r.status == PrefixRead::Corrupt || r.status == PrefixRead::Starved)
            << bit << ": " << r.status;
      }
    }
  }
}

}  // namespace
}  // namespace orvane::git
