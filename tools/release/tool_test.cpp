// The real orvane-release program, with keys that openssl makes for each run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/json.h"
#include "base/testing/tempdir.h"
#include "update/release.h"

namespace orvane::update {
namespace {

namespace json = base::json;

// Runs the built orvane-release through the shell and judges it by its exit code, standard output
// and error text. Each test works in its own temporary folder, where keys, input files and the
// captured output are written and read back. The openssl command must be on the path, since it
// makes the key pairs. One test signs and verifies a file and then breaks one input at a time, one
// covers what sign refuses, and one runs verify over a table of cases kept in the source tree.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary stream closes at the end of the statement, so the bytes are on disk before a
// program is started. Earlier content is replaced, which lets the loops below reuse one file name.
void spill(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

struct Outcome {
  int code = -1;
  std::string out, err;
};

class Tool : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::string at(const std::string& name) { return dir.Join(name); }

  // Every argument is single-quoted for the shell; none of ours holds a quote.
  Outcome run(const std::string& args) {
    // Both output files are overwritten by each run, so run reads them back before it returns.
    const std::string cmd = std::string("'") + ORVANE_TEST_BIN_DIR + "/orvane-release' " + args +
                            " >'" + at("out") + "' 2>'" + at("err") + "'";
    Outcome r;
    int status = std::system(cmd.c_str());
    // std::system returns a wait status, not an exit code. An abnormal end becomes -1, which no
    // test expects.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(at("out"));
    r.err = slurp(at("err"));
    return r;
  }
  // The private key file starts with an EC PARAMETERS block, so signing with it also covers
  // readKey's skipping of that block. A failed ASSERT here leaves only this helper, and the
  // calling test carries on.
  void makeKey(const std::string& name) {
    ASSERT_EQ(std::system(("openssl ecparam -name prime256v1 -genkey -out '" + at(name) +
                           ".pem' 2>/dev/null && openssl ec -in '" + at(name) +
                           ".pem' -pubout -out '" + at(name) + ".pub' 2>/dev/null")
                              .c_str()),
              0);
  }
};

TEST_F(Tool, SignsWhatItsVerifyAndTheAgentAccept) {
  makeKey("k");
  makeKey("other");
  // Two bytes and 5000 more make the 5002 that the record's size must show.
  const std::string exe = "MZ" + std::string(5000, '\x90');
  spill(at("a.exe"), exe);
  Outcome s = run("sign --key '" + at("k.pem") +
                  "' --version 1.2.0 --url https://h.example/a.exe '" + at("a.exe") + "'");
  ASSERT_EQ(s.code, 0) << s.err;
  auto v = json::Parse(s.out);
  ASSERT_TRUE(v) << s.out;
  auto r = FromJSON(*v);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Platform, "windows-x64");
  EXPECT_EQ(r->Version, "1.2.0");
  EXPECT_EQ(r->Size, 5002);
  EXPECT_EQ(r->SHA256, base::Hex(base::SHA256(exe)));
  // The agent's own check, with the key as the build setting holds it.
  ASSERT_EQ(std::system(("openssl ec -pubin -in '" + at("k.pub") + "' -outform DER -out '" +
                         at("k.der") + "' 2>/dev/null")
                            .c_str()),
            0);
  // Comparing the message with an empty string, rather than testing the error, prints the reason
  // when the check fails.
  EXPECT_EQ(CheckSignature(slurp(at("k.der")), *r).Message(), "");
  spill(at("rec.json"), s.out);

  Outcome ok =
      run("verify --key '" + at("k.pub") + "' '" + at("rec.json") + "' '" + at("a.exe") + "'");
  EXPECT_EQ(ok.code, 0) << ok.err;

  // Each case stops verify at a different step: the signature, the hash, the size and the reading
  // of the key. The changed byte keeps the length at 2 + 4999 + 1 = 5002, so the size check passes
  // and only the hash can catch it.
  struct Case {
    const char* note;
    std::string key, file, err;
  } cases[] = {
      {"another key", at("other.pub"), exe, "the signature does not match"},
      {"a changed byte", at("k.pub"), "MZ" + std::string(4999, '\x90') + "\x91",
       "the file's SHA-256 is not the record's"},
      {"a truncated file", at("k.pub"), exe.substr(0, 4096),
       "the file has 4096 bytes, the record 5002"},
      {"a private key where the public one belongs", at("k.pem"), exe, "holds no PEM public key"},
  };
  for (const Case& c : cases) {
    spill(at("b.exe"), c.file);
    Outcome bad =
        run("verify --key '" + c.key + "' '" + at("rec.json") + "' '" + at("b.exe") + "'");
    EXPECT_EQ(bad.code, 1) << c.note;
    // Looks for a part of the text, because the program puts its own name, and sometimes a path,
    // before the reason.
    EXPECT_NE(bad.err.find(c.err), std::string::npos) << c.note << ": " << bad.err;
  }
}

TEST_F(Tool, RefusesToSignWhatNoAgentWouldTake) {
  makeKey("k");
  spill(at("a.exe"), "MZ");
  // The arguments go into the shell command as written, so the address with a space carries its
  // own quotes to arrive as one argument.
  struct Case {
    std::string args, err;
  } cases[] = {
      {"--version 1.2.0-beta --url https://h/a.exe", "the version is not"},
      {"--version 1.2 --url 'https://h/a b.exe'", "the address"},
      {"--version 1.2 --url ftp://h/a.exe", "the address"},
  };
  for (const Case& c : cases) {
    Outcome r = run("sign --key '" + at("k.pem") + "' " + c.args + " '" + at("a.exe") + "'");
    // All required options are present, so the code is 1 from a refused field and not 2 from the
    // usage text.
    EXPECT_EQ(r.code, 1) << c.args;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << ": " << r.err;
  }
  // A key on another curve.
  ASSERT_EQ(std::system(("openssl ecparam -name secp384r1 -genkey -out '" + at("p384.pem") +
                         "' 2>/dev/null")
                            .c_str()),
            0);
  Outcome r = run("sign --key '" + at("p384.pem") + "' --version 1 --url https://h/a '" +
                  at("a.exe") + "'");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("is not an ECDSA P-256 key"), std::string::npos) << r.err;
  // The file over the bound is refused before anything is signed.
  {
    // Seeking to kMaxSize and writing one byte gives a file of kMaxSize + 1 bytes, the smallest
    // that must be refused, without writing the rest. The enclosing block closes the stream before
    // the program reads the file.
    std::ofstream big(at("big.exe"), std::ios::binary);
    big.seekp(kMaxSize);
    big.put('x');
  }
  r = run("sign --key '" + at("k.pem") + "' --version 1 --url https://h/a '" + at("big.exe") + "'");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("is larger than 64 MiB"), std::string::npos) << r.err;
}

TEST_F(Tool, VerifyGivesTheSharedTableItsResults) {
  auto t = json::Parse(
      slurp(std::string(ORVANE_TEST_SOURCE_DIR) + "/src/update/testdata/release_cases.json"));
  ASSERT_TRUE(t);
  // The table holds only the Base64 body of the key, and the PEM lines around it make it a file
  // that readKey accepts.
  std::string pem = "-----BEGIN PUBLIC KEY-----\n" + (*t)["key_spki"].get<std::string>() +
                    "\n-----END PUBLIC KEY-----\n";
  spill(at("k.pub"), pem);
  // Every case signs a record of these four bytes.
  spill(at("f.exe"), std::string("MZ\x90\x00", 4));
  for (const json::Value& c : (*t)["cases"]) {
    const std::string note = c["note"].get<std::string>();
    spill(at("rec.json"), json::Dump(c["record"]));
    Outcome r =
        run("verify --key '" + at("k.pub") + "' '" + at("rec.json") + "' '" + at("f.exe") + "'");
    // The result is either "ok" or a piece of the error text that verify must print along with
    // exit code 1.
    const std::string want = c["result"].get<std::string>();
    if (want == "ok") {
      EXPECT_EQ(r.code, 0) << note << ": " << r.err;
    } else {
      EXPECT_EQ(r.code, 1) << note;
      EXPECT_NE(r.err.find(want), std::string::npos) << note << ": " << r.err;
    }
  }
}

}  // namespace
}  // namespace orvane::update
