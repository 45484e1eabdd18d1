/*
 * Serves the page's files from the table compiled into the program, and holds two header rules:
 * the page's security policy and the test for a JSON Content-Type. WebFile turns a path into a
 * file name, scans the table for it and labels the match through WebContentType. Nothing here
 * keeps state or reads the disk.
 */
#include "web.h"

#include <cctype>

namespace orvane::devserver {
namespace {

// The size check must come first: for a shorter s the subtraction would wrap and substr would
// throw.
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string_view WebContentType(std::string_view name) {
  if (endsWith(name, ".html")) return "text/html; charset=utf-8";
  if (endsWith(name, ".css")) return "text/css; charset=utf-8";
  if (endsWith(name, ".js")) return "text/javascript; charset=utf-8";
  if (endsWith(name, ".svg")) return "image/svg+xml";
  if (endsWith(name, ".png")) return "image/png";
  return "application/octet-stream";
}

std::optional<Reply> WebFile(std::string_view path) {
  std::string_view name;
  if (path == "/" || path == "/pc") {
    name = "index.html";
  } else if (path.substr(0, 5) == "/web/") {
    name = path.substr(5);
  } else {
    // No value means the path is not ours, unlike the 404 below for an unknown name under /web/.
    return std::nullopt;
  }
  for (size_t i = 0; i < kEmbeddedFileCount; ++i) {
    if (kEmbeddedFiles[i].name == name) {
      return Reply{200, std::string(WebContentType(name)), std::string(kEmbeddedFiles[i].body)};
    }
  }
  return Reply{404, "application/json", R"({"code":"not_found","message":"no such file"})"};
}

std::string ContentSecurityPolicy(uint16_t port) {
  const std::string p = std::to_string(port);
  return "default-src 'self'; connect-src 'self' ws://127.0.0.1:" + p + " ws://localhost:" + p +
         "; img-src 'self' data:; object-src 'none'; base-uri 'none'; form-action 'self'; "
         "frame-ancestors 'none'";
}

bool IsJSONContentType(std::string_view value) {
  // Without a ';' find gives npos and the whole value is kept. "Application/JSON ; charset=utf-8"
  // is cut and trimmed to the 16 characters of "Application/JSON".
  std::string_view type = trim(value.substr(0, value.find(';')));
  constexpr std::string_view want = "application/json";
  if (type.size() != want.size()) return false;
  for (size_t i = 0; i < want.size(); ++i) {
    // The cast matters because tolower is undefined for negative char values.
    if (std::tolower(static_cast<unsigned char>(type[i])) != want[i]) return false;
  }
  return true;
}

}  // namespace orvane::devserver
