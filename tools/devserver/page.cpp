/*
 * Builds the whole HTML page as one string from the machines' JSON, an optional notice and a code
 * to prefill. RenderPage writes the head, the notice, the form and the table in that order, and
 * row turns each machine into one table row. The readers number and text tolerate absent or
 * mistyped fields, so an incomplete report gives blank cells instead of an error. Values from
 * outside are escaped at the point where they enter the markup, in cell or in RenderPage itself,
 * so the helpers before that pass raw text. Nothing is kept between calls.
 */
#include "page.h"

#include <cstdio>
#include <optional>

namespace orvane::devserver {
namespace {

// Absent and mistyped values give nullopt, not 0, so that row can leave a cell blank instead of
// showing a figure nobody reported.
std::optional<double> number(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::string text(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// fmt must hold exactly one conversion for a double. Output past 63 characters is cut off.
std::string printf1(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// The unit is chosen before rounding: 1536 gives "1.5 KiB", while 1048575, one byte short of a
// MiB, gives "1024.0 KiB".
std::string bytes(double b) {
  if (b >= 1024.0 * 1024 * 1024) return printf1("%.1f GiB", b / (1024.0 * 1024 * 1024));
  if (b >= 1024.0 * 1024) return printf1("%.1f MiB", b / (1024.0 * 1024));
  if (b >= 1024.0) return printf1("%.1f KiB", b / 1024.0);
  return printf1("%.0f B", b);
}

// Whole minutes, rounded down: 93784 seconds give 93784 / 86400 = 1 day, 26 % 24 = 2 hours and
// 1563 % 60 = 3 minutes, so "1d 2h 3m".
std::string uptime(double s) {
  long long t = static_cast<long long>(s);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lldd %lldh %lldm", t / 86400, t / 3600 % 24, t / 60 % 60);
  return buf;
}

// "ABCDEFGH" becomes "ABCD-EFGH"; a code of another length is shown as it is.
std::string formatCode(const std::string& c) {
  return c.size() == 8 ? c.substr(0, 4) + "-" + c.substr(4) : c;
}

std::string cell(const std::string& s) { return "<td>" + EscapeHTML(s) + "</td>"; }

std::string row(const Json& m) {
  const Json& sample = m.contains("sample") ? m["sample"] : Json();
  std::string link;
  // The link flag is looked at first, so a linked machine never shows a code, even if one is still
  // in the record.
  if (m.value("linked", false)) {
    link = "linked";
  } else if (std::string code = text(m, "user_code"); !code.empty()) {
    link = "waiting for " + formatCode(code);
  } else {
    link = "not linked (code expired)";
  }
  std::string cpu, mem, net, up;
  if (auto v = number(sample, "cpu")) cpu = printf1("%.1f %%", *v);
  auto used = number(sample, "mem_used"), total = number(sample, "mem_total");
  // Half a pair would mislead, so the cell stays blank unless both figures are there; the network
  // cell below follows the same rule.
  if (used && total) mem = bytes(*used) + " of " + bytes(*total);
  auto down = number(sample, "net_down"), upl = number(sample, "net_up");
  if (down && upl) net = bytes(*down) + "/s down, " + bytes(*upl) + "/s up";
  if (auto v = number(sample, "uptime")) up = uptime(*v);
  size_t repos = m.contains("repos") && m["repos"].is_array() ? m["repos"].size() : 0;
  size_t sessions = m.contains("sessions") && m["sessions"].is_array() ? m["sessions"].size() : 0;
  std::string last = text(m, "last_report_at");
  return "<tr>" + cell(text(m, "name")) + cell(link) + cell(last.empty() ? "never" : last) +
         cell(cpu) + cell(mem) + cell(net) + cell(up) + cell(std::to_string(repos)) +
         cell(std::to_string(sessions)) + cell(text(m, "agent_version")) + "</tr>\n";
}

}  // namespace

std::string EscapeHTML(std::string_view s) {
  // One pass over the input, so the '&' of an entity just written is not escaped again. The bytes
  // of multibyte UTF-8 characters match no case and pass through unchanged.
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string RenderPage(const Json& machines, const PageNotice& notice, std::string_view code) {
  std::string h =
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<title>Orvane (local stand-in)</title>"
      "<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}"
      "td,th{border:1px solid #ccc;padding:.3em .6em;text-align:left}"
      ".error{color:#a00}.notice{color:#060}</style></head><body>\n"
      "<h1>Orvane, local stand-in</h1>\n"
      "<p>This is the development back end: it stores what the agent reports on this computer "
      "and lets you link a PC. It is not the real dashboard.</p>\n";
  if (!notice.text.empty()) {
    h += std::string("<p class=\"") + (notice.error ? "error" : "notice") + "\">" +
         EscapeHTML(notice.text) + "</p>\n";
  }
  h += "<h2>Link a PC</h2>\n<form method=\"post\" action=\"/\">"
       "<label>Code <input name=\"user_code\" required autocomplete=\"off\" value=\"" +
       EscapeHTML(code) +
       "\"></label> <label>Name <input name=\"name\" placeholder=\"the PC's own name\"></label> "
       "<button type=\"submit\">Link</button></form>\n";
  h += "<h2>Machines</h2>\n";
  // Anything but an array is treated like an empty list, so the loop below only walks array
  // elements.
  if (!machines.is_array() || machines.empty()) {
    h += "<p>No machine has asked to be linked yet.</p>\n";
  } else {
    h += "<table><tr><th>Name</th><th>Link</th><th>Last report (UTC)</th><th>CPU</th>"
         "<th>Memory</th><th>Network</th><th>Uptime</th><th>Projects</th><th>Play sessions</th>"
         "<th>Agent</th></tr>\n";
    for (const Json& m : machines) h += row(m);
    h += "</table>\n";
  }
  h += "<p><a href=\"/\">Refresh</a></p>\n</body></html>\n";
  return h;
}

}  // namespace orvane::devserver
