#include "base/logger.h"

#include "base/time.h"

namespace orvane::base {

Logger::Logger(Writer* primary, Writer* second, Clock now)
    : primary_(primary), second_(second), now_(now ? std::move(now) : Clock([] {
                                                       return std::chrono::system_clock::now();
                                                     })) {}

std::string Logger::Line(std::chrono::system_clock::time_point t, std::string_view message) {
  CivilTime c = LocalCivil(t);
  std::string line = fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ", c.year, c.month, c.day, c.hour,
                                 c.minute, c.second);
  line.append(message);
  // A message that already ends its line gets no second line feed (an empty line in the log).
  if (message.empty() || message.back() != '\n') line.push_back('\n');
  return line;
}

void Logger::Print(std::string_view message) {
  std::string line = Line(now_(), message);
  std::lock_guard lk(mu_);
  if (primary_) (void)primary_->Write(line);
  if (second_) (void)second_->Write(line);
}

}  // namespace orvane::base
