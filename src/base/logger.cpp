#include "base/logger.h"

#include "base/text.h"
#include "base/time.h"

namespace orvane::base {

Logger::Logger(Writer* primary, Writer* second, Clock now)
    : primary_(primary),
      second_(second),
      now_(now ? std::move(now) : Clock([] { return std::chrono::system_clock::now(); })) {}

namespace {

// Messages carry outside text (game names, paths, the back end's error texts): a control
// character in one is written escaped, so no text can start a line of its own or rewrite one
// on a terminal. The line breaks of other scripts (U+0085, U+2028, U+2029) count too.
void appendEscaped(std::string& line, std::string_view message) {
  for (size_t i = 0; i < message.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(message[i]);
    if (c >= 0x20 && c != 0x7F && c != 0xC2 && c != 0xE2) {
      line.push_back(static_cast<char>(c));
      continue;
    }
    switch (c) {
      case '\n':
        line += "\\n";
        continue;
      case '\r':
        line += "\\r";
        continue;
      case '\t':
        line += "\\t";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      line += fmt::format("\\x{:02x}", c);
      continue;
    }
    Rune r = DecodeRune(message, i);
    if (r.size > 1 && ((r.r >= 0x80 && r.r <= 0x9F) || r.r == 0x2028 || r.r == 0x2029)) {
      line += fmt::format("\\u{:04x}", static_cast<uint32_t>(r.r));
      i += r.size - 1;
      continue;
    }
    line.push_back(static_cast<char>(c));
  }
}

}  // namespace

std::string Logger::Line(std::chrono::system_clock::time_point t, std::string_view message) {
  CivilTime c = LocalCivil(t);
  std::string line = fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ", c.year, c.month,
                                 c.day, c.hour, c.minute, c.second);
  // A message that already ends its line gets no second line feed (an empty line in the log).
  const bool ended = !message.empty() && message.back() == '\n';
  if (ended) message.remove_suffix(1);
  appendEscaped(line, message);
  line.push_back('\n');
  return line;
}

void Logger::Print(std::string_view message) {
  std::string line = Line(now_(), message);
  std::lock_guard lk(mu_);
  if (primary_) (void)primary_->Write(line);
  if (second_) (void)second_->Write(line);
}

}  // namespace orvane::base
