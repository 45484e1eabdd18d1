// The dashboard page: static files from web/, compiled into the program by embed.cmake.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend.h"

namespace orvane::devserver {

struct EmbeddedFile {
  std::string_view name;  // "app.js"
  std::string_view body;
};

// Generated into web_files.cpp.
extern const EmbeddedFile kEmbeddedFiles[];
extern const size_t kEmbeddedFileCount;

// "/" and "/pc" are the page itself, "/web/<name>" its parts; anything else is not a web file.
std::optional<Reply> WebFile(std::string_view path);

// The type a file is served with, by its extension.
std::string_view WebContentType(std::string_view name);

// Scripts, styles and images only from this server; the page may open its WebSocket here.
std::string ContentSecurityPolicy(uint16_t port);

// Whether a request's Content-Type names JSON ("application/json", any parameters after ';').
bool IsJSONContentType(std::string_view value);

}  // namespace orvane::devserver
