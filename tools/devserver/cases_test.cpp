// One table of procedure and dashboard calls with the answers each must get, byte for byte, run
// against both stores: the embedded SQLite file and the hosted project's functions in
// PostgreSQL (when ORVANE_TEST_POSTGRES names a cluster), so the two can never drift apart.
//
// In the table, a string "$name" in an answer binds to what came there the first time and must
// come again after; in parameters, bodies and paths it stands for the bound value. "$i" is the
// repetition's number in a step with "repeat". "at" (a JSON pointer) narrows a step's "answer",
// "length", "first" and "last" to a part of the answer.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>

#include "fixture.h"

namespace orvane::devserver::test {
namespace {

Json loadCases() {
  std::ifstream in(ORVANE_PROCEDURE_CASES);
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str(), nullptr, false);
}

const Json& cases() {
  static const Json all = loadCases();
  return all;
}

using Vars = std::map<std::string, Json>;

bool isVar(const Json& v) {
  return v.is_string() && v.get<std::string>().size() > 1 && v.get<std::string>()[0] == '$';
}

Json substitute(const Json& v, const Vars& vars) {
  if (isVar(v)) {
    auto it = vars.find(v.get<std::string>().substr(1));
    return it == vars.end() ? v : it->second;
  }
  if (v.is_object()) {
    Json out = Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = substitute(*it, vars);
    return out;
  }
  if (v.is_array()) {
    Json out = Json::array();
    for (const Json& e : v) out.push_back(substitute(e, vars));
    return out;
  }
  return v;
}

// "/admin/machines/$m/samples" with $m bound.
std::string substitutePath(std::string path, const Vars& vars) {
  for (const auto& [name, value] : vars) {
    const std::string key = "$" + name;
    if (!value.is_string()) continue;
    for (size_t at; (at = path.find(key)) != std::string::npos;)
      path.replace(at, key.size(), value.get<std::string>());
  }
  return path;
}

// Binds the variables that `expected` holds at new places; a mismatch is left for the caller's
// comparison to show.
void bind(const Json& expected, const Json& actual, Vars& vars) {
  if (isVar(expected)) {
    const std::string name = expected.get<std::string>().substr(1);
    if (!vars.count(name) && !actual.is_null()) vars[name] = actual;
    return;
  }
  if (expected.is_object() && actual.is_object()) {
    for (auto it = expected.begin(); it != expected.end(); ++it) {
      auto a = actual.find(it.key());
      if (a != actual.end()) bind(*it, *a, vars);
    }
  } else if (expected.is_array() && actual.is_array()) {
    for (size_t i = 0; i < expected.size() && i < actual.size(); ++i)
      bind(expected[i], actual[i], vars);
  }
}

void runStep(Stand& s, const Json& step, Vars& vars, int repetition) {
  if (step.contains("advance_ms")) {
    s.Advance(step["advance_ms"].get<int64_t>());
    return;
  }
  vars["i"] = repetition;
  HttpResult r;
  if (step.contains("rpc")) {
    const std::string body = step.contains("raw") ? step["raw"].get<std::string>()
                                                  : Dump(substitute(step["params"], vars));
    r = HttpCall(s.Port(), "POST", "/rest/v1/rpc/" + step["rpc"].get<std::string>(), body,
                 {{"apikey", kKey},
                  {"Authorization", std::string("Bearer ") + kKey},
                  {"Content-Type", "application/json"}});
  } else {
    const std::string route = step["admin"].get<std::string>();
    const size_t space = route.find(' ');
    const Json body = step.contains("body") ? substitute(step["body"], vars) : Json();
    r = s.Admin(route.substr(0, space), substitutePath(route.substr(space + 1), vars), body);
  }
  vars.erase("i");
  EXPECT_EQ(r.status, step.value("status", 200)) << r.error << r.body;
  // "at": a JSON pointer to the part of the answer the step looks at.
  const Json whole = r.json();
  const Json::json_pointer at(step.value("at", ""));
  ASSERT_TRUE(whole.contains(at)) << r.body.substr(0, 300);
  const Json got = whole.at(at);
  if (step.contains("answer")) {
    bind(step["answer"], got, vars);
    // The bytes, not only the values: key order and number forms are part of the answers.
    EXPECT_EQ(step.contains("at") ? Dump(got) : r.body, Dump(substitute(step["answer"], vars)));
  }
  if (step.contains("length")) {
    ASSERT_TRUE(got.is_array()) << r.body;
    ASSERT_EQ(got.size(), step["length"].get<size_t>());
    for (const char* end : {"first", "last"}) {
      if (!step.contains(end)) continue;
      const Json& e = got.empty() ? got : (end[0] == 'f' ? got.front() : got.back());
      bind(step[end], e, vars);
      EXPECT_EQ(Dump(e), Dump(substitute(step[end], vars))) << end;
    }
  }
}

class Cases : public ::testing::TestWithParam<std::tuple<size_t, bool>> {};

TEST_P(Cases, GetTheirAnswers) {
  const auto [index, postgres] = GetParam();
  std::unique_ptr<PgDatabase> db;
  if (postgres) {
    if (PgDatabase::Cluster().empty()) GTEST_SKIP() << "ORVANE_TEST_POSTGRES names no cluster";
    db = std::make_unique<PgDatabase>();
    ASSERT_FALSE(db->conninfo().empty()) << db->error();
  }
  const Json& c = cases()[index];
  Stand s([&](Options& o) {
    if (db) o.postgres = db->conninfo();
  });
  if (HasFatalFailure()) return;
  Vars vars;
  int n = 0;
  for (const Json& step : c["steps"]) {
    ++n;
    const int repeat = step.value("repeat", 1);
    for (int i = 1; i <= repeat; ++i) {
      SCOPED_TRACE("step " + std::to_string(n) + (repeat > 1 ? " #" + std::to_string(i) : "") +
                   ": " + Dump(step).substr(0, 300));
      runStep(s, step, vars, i);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

std::vector<size_t> indices() {
  std::vector<size_t> out;
  for (size_t i = 0; cases().is_array() && i < cases().size(); ++i) out.push_back(i);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Table, Cases,
                         ::testing::Combine(::testing::ValuesIn(indices()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<Cases::ParamType>& info) {
                           return cases()[std::get<0>(info.param)]["name"].get<std::string>() +
                                  (std::get<1>(info.param) ? "_postgres" : "_sqlite");
                         });

TEST(CaseTable, IsReadable) {
  ASSERT_TRUE(cases().is_array()) << ORVANE_PROCEDURE_CASES;
  EXPECT_GT(cases().size(), 0u);
}

}  // namespace
}  // namespace orvane::devserver::test
