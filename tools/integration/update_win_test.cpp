// The real OrvaneAgent.exe updating itself under Wine: an installed, linked copy asks the stand-in,
// downloads a release from a loopback server, verifies it and hands over through the
// installation code; or refuses and keeps running. The copies are the build's own program with
// their settings rewritten in place: the stand-in's address and key, a key made here and the
// version (the version block and every text of it).
#include <windows.h>

#include <bcrypt.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "agent/agent.h"
#include "api/client.h"
#include "base/crypto.h"
#include "base/files.h"
#include "base/scoped_handle.h"
#include "base/testing/boxes_win.h"
#include "base/testing/child_win.h"
#include "base/testing/httpserver.h"
#include "base/testing/tempdir.h"
#include "base/win.h"
#include "buildinfo.h"
#include "fixture_test.h"
#include "store/state.h"
#include "update/release.h"

namespace orvane::integration {
namespace {

namespace stdfs = std::filesystem;
namespace json = base::json;

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Must be no longer than the build's own version, because replaceText overwrites in place. Its
// minor part has to agree with the 2 that SetUp passes to Copy.
const std::string kNewVersion = "0.2.0";

// A file that does not exist reads as empty, so Log() can be polled before the agent has written
// its first line.
std::string readFile(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Opens the mutex without taking ownership and closes the handle at once. The name exists as long
// as some process has it open, so this probe must not keep it alive itself.
bool instanceRunning() {
  return base::ScopedHandle(OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\OrvaneAgent-single-instance"))
      .IsValid();
}

// Returns false when no event of that name exists, which is the case while no agent has created
// it.
bool askToQuit() {
  base::ScopedHandle h(OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Local\\OrvaneAgent-quit"));
  return h && SetEvent(h.Get()) != 0;
}

std::wstring runValue() {
  wchar_t buf[2048];
  DWORD size = sizeof buf;
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, L"OrvaneAgent", RRF_RT_REG_SZ, nullptr, buf,
                   &size) != ERROR_SUCCESS)
    return L"<none>";
  return buf;
}
void setRunValue(const std::wstring& v) {
  base::ScopedRegKey k;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                      k.Receive(), nullptr) != ERROR_SUCCESS)
    return;
  if (v == L"<none>") {
    RegDeleteValueW(k.Get(), L"OrvaneAgent");
  } else {
    // The size is in bytes and includes the terminating zero, as REG_SZ data requires.
    RegSetValueExW(k.Get(), L"OrvaneAgent", 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                   static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
  }
}

// Every copy of `from` in the bytes, as 8-bit text or UTF-16, becomes `to` padded with zeros: the
// program reads these as zero-terminated texts.
void replaceText(std::string& bytes, const std::string& from, const std::string& to) {
  ASSERT_FALSE(from.empty()) << "the build has no " << to.size() << "-byte setting to replace";
  // The replacement may not be longer than the original: the program's size and all offsets inside
  // it have to stay as they are.
  ASSERT_LE(to.size(), from.size()) << to;
  // Widens by adding a zero byte after each character, which gives little-endian UTF-16 for plain
  // ASCII settings only.
  auto utf16 = [](const std::string& s) {
    std::string out;
    for (char c : s) out.append({c, '\0'});
    return out;
  };
  // "0.1.0-dev" replaced by "0.2.0" becomes five characters and four zeros, so the nine bytes stay
  // nine and a reader stops after "0.2.0".
  const std::string padded = to + std::string(from.size() - to.size(), '\0');
  int found = 0;
  for (auto [f, t] : {std::pair{from, padded}, std::pair{utf16(from), utf16(padded)}}) {
    // The search goes on after the text just written, so a replacement that contains the original
    // is not found again.
    for (size_t p = bytes.find(f); p != std::string::npos; p = bytes.find(f, p + t.size())) {
      bytes.replace(p, f.size(), t);
      found++;
    }
  }
  EXPECT_GT(found, 0) << "no " << from << " in the program";
}

// The version block's fixed numbers: file and product version, the minor part.
void setMinor(std::string& bytes, uint16_t minor) {
  // Finds the signature that opens the fixed version block. The length of 4 is explicit so that
  // exactly these bytes are searched for.
  const size_t at = bytes.find(std::string("\xBD\x04\xEF\xFE", 4));
  ASSERT_NE(at, std::string::npos);
  // Offsets 8 and 16 hold the upper halves of the file and product versions. Each is a
  // little-endian DWORD with the minor part in its low word, so minor 2 is written as 02 00 and
  // the major part in the next two bytes is left alone.
  for (size_t off : {8u, 16u}) {
    bytes[at + off] = static_cast<char>(minor);
    bytes[at + off + 1] = static_cast<char>(minor >> 8);
  }
}

// A P-256 key of the platform's own crypto, made for one test.
class SigningKey {
 public:
  // A failing step returns early and leaves point_ empty. ok() then gives false, and SetUp checks
  // that before either key is used.
  SigningKey() {
    BCRYPT_ALG_HANDLE alg = nullptr;
    if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) < 0) return;
    alg_ = alg;
    // A generated pair cannot be used or exported until it is finalized.
    if (BCryptGenerateKeyPair(alg_, &key_, 256, 0) < 0 || BCryptFinalizeKeyPair(key_, 0) < 0)
      return;
    // The exported public key is a header followed by X and Y, 32 bytes each, hence the 64.
    unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + 64];
    ULONG n = 0;
    if (BCryptExportKey(key_, nullptr, BCRYPT_ECCPUBLIC_BLOB, blob, sizeof blob, &n, 0) < 0 ||
        n != sizeof blob)
      return;
    // The leading 4 marks an uncompressed point. With X and Y that makes 1 + 64 = 65 bytes, the
    // length ok() looks for.
    point_ = "\x04" + std::string(reinterpret_cast<char*>(blob) + sizeof(BCRYPT_ECCKEY_BLOB), 64);
  }
  // The key goes before the provider it was made with.
  ~SigningKey() {
    if (key_) BCryptDestroyKey(key_);
    if (alg_) BCryptCloseAlgorithmProvider(alg_, 0);
  }
  bool ok() const { return point_.size() == 65; }
  // SubjectPublicKeyInfo in Base64, as the build setting takes it.
  std::string Public() const {
    static const char spki[] =
        "\x30\x59\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a"
        "\x86\x48\xce\x3d\x03\x01\x07\x03\x42\x00";
    // The prefix ends in a real zero byte, so its length comes from sizeof, less the terminator
    // that the literal adds. Treating it as a C string would drop that last byte.
    return base::Base64Encode(std::string(spki, sizeof spki - 1) + point_);
  }
  // The DER signature of SHA-256(text), in Base64.
  std::string Sign(const std::string& text) const {
    auto digest = base::SHA256(text);
    unsigned char rs[64];
    ULONG n = 0;
    // BCrypt returns r and s as two plain 32-byte numbers, not as DER, so the rest of this method
    // does the encoding. A failure gives an empty signature.
    if (BCryptSignHash(key_, nullptr, digest.data(), static_cast<ULONG>(digest.size()), rs,
                       sizeof rs, &n, 0) < 0 ||
        n != 64)
      return "";
    // DER integers are signed and as short as possible. Leading zeros go unless the next byte has
    // its top bit set: 00 00 7F becomes 7F, but 00 80 keeps its zero.
    auto integer = [](const unsigned char* p) {
      std::string v(reinterpret_cast<const char*>(p), 32);
      while (v.size() > 1 && v[0] == 0 && !(static_cast<unsigned char>(v[1]) & 0x80)) v.erase(0, 1);
      // A first byte of 80 or more would read as a negative number, so a zero goes in front and
      // the value grows from 32 to 33 bytes.
      if (static_cast<unsigned char>(v[0]) & 0x80) v.insert(0, 1, '\0');
      return std::string{'\x02', static_cast<char>(v.size())} + v;
    };
    const std::string body = integer(rs) + integer(rs + 32);
    // The body is at most 2 * (2 + 33) = 70 bytes, below 128, so a single length byte is enough.
    return base::Base64Encode(std::string{'\x30', static_cast<char>(body.size())} + body);
  }

 private:
  BCRYPT_ALG_HANDLE alg_ = nullptr;
  BCRYPT_KEY_HANDLE key_ = nullptr;
  std::string point_;
};

// One started copy of the agent, ended with the object if it is still running. It follows only the
// process it started itself, not the copies which that process starts during an update.
class Program {
 public:
  Program(const stdfs::path& exe, const std::wstring& env) {
    std::wstring cmd = L"\"" + exe.wstring() + L"\" --background";
    // The environment is a block of wide characters with zeros inside, so it is passed as a
    // pointer together with CREATE_UNICODE_ENVIRONMENT.
    started_ = test::StartChild(exe.wstring(), cmd, env.data(), CREATE_UNICODE_ENVIRONMENT, pi_);
    EXPECT_TRUE(started_) << "starting " << exe << ": " << GetLastError();
    if (started_) {
      // The scoped handles take ownership here. The methods go on using the raw values in pi_,
      // which stay valid as long as these members live.
      process_.Reset(pi_.hProcess);
      thread_.Reset(pi_.hThread);
    }
  }
  ~Program() {
    // A copy left running after a failed test would keep the single-instance mutex and its own
    // program file in use. The wait lets the process really end before the test goes on to clean
    // up.
    if (Running()) {
      TerminateProcess(pi_.hProcess, 99);
      WaitForSingleObject(pi_.hProcess, 10000);
    }
  }
  bool Running() const { return started_ && WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT; }
  // Gives the exit code, or -1 when the process never started or did not end in time.
  int Wait(DWORD ms = 60000) {
    if (!started_ || WaitForSingleObject(pi_.hProcess, ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(pi_.hProcess, &code);
    return static_cast<int>(code);
  }

 private:
  PROCESS_INFORMATION pi_{};
  base::ScopedHandle process_, thread_;
  bool started_ = false;
};

// Sets up a linked PC in a temporary folder: saved state, an installed older copy, the Run value
// and an environment that points the agent there. The Run key, the mutex and the quit event are
// not in that folder but shared with the user's session, so SetUp checks or saves them and
// TearDown puts the Run value back.
class WinUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // The mutex and the quit event have fixed names, so an agent already running would be mistaken
    // for the one under test.
    ASSERT_TRUE(Eventually([] { return !instanceRunning(); }))
        << "a copy of the agent runs already";
    auto b = FixtureBackend();
    ASSERT_TRUE(b.ok()) << b.error().Message();
    backend = *b;
    admin = std::make_unique<Admin>(backend.url);
    // Short reports let the test see the new version's number soon after the restart.
    ASSERT_EQ(admin->Post("/admin/settings", {{"report_interval", 1}}).status, 200);
    ASSERT_TRUE(key.ok() && other.ok()) << "no P-256 key from BCrypt";

    // A PC linked before this test: its state holds the link.
    api::Client client = api::New(backend.url, backend.key);
    auto code = agent::newDeviceCode();
    ASSERT_TRUE(code.ok());
    auto started = client.PairStart(ctx, *code, "Wine PC", json::Value::object(), "0.1.0-dev");
    ASSERT_TRUE(started.ok()) << started.error().Message();
    auto confirmed = admin->Post("/admin/confirm", {{"user_code", started->UserCode}});
    ASSERT_EQ(confirmed.status, 200) << confirmed.body;
    machineID = confirmed.json.value("machine_id", "");
    state = d.Path() / "state";
    // These calls return an error object, which tests as false on success.
    ASSERT_FALSE(base::MkdirAll(state.string(), true));
    ASSERT_FALSE(store::NewFile(state.string()).Save({*code, true, "Wine PC"}));

    savedRun = runValue();
    // A value that points into an orvane-store- folder is not worth putting back, so TearDown
    // deletes the entry instead.
    if (savedRun.find(L"\\orvane-store-") != std::wstring::npos) savedRun = L"<none>";
    // This has to match the place the agent works out from LOCALAPPDATA, which is set to the same
    // Local folder below. Only then is the started program the installed copy.
    target = d.Path() / "Local" / "OrvaneAgent" / "OrvaneAgent.exe";
    updates = target.parent_path() / "updates";
    runData = L"\"" + target.wstring() + L"\" --background";
    setRunValue(runData);
    if (wchar_t* block = GetEnvironmentStringsW()) {
      // The block is a run of zero-terminated texts closed by an empty one. The two variables set
      // below are left out here so that each occurs once; names are compared without regard to
      // case, and 18 and 13 are the prefix lengths including the equals sign.
      for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
        if (_wcsnicmp(e, L"ORVANE_AGENT_HOME=", 18) != 0 && _wcsnicmp(e, L"LOCALAPPDATA=", 13) != 0)
          env.append(e).push_back(L'\0');
      }
      FreeEnvironmentStringsW(block);
    }
    env.append(L"ORVANE_AGENT_HOME=" + state.wstring()).push_back(L'\0');
    env.append(L"LOCALAPPDATA=" + (d.Path() / "Local").wstring()).push_back(L'\0');
    // A second zero ends the whole block.
    env.push_back(L'\0');
    test::RecordBrowser();

    built = readFile(stdfs::path(ORVANE_TEST_BIN_DIR) / "OrvaneAgent.exe");
    ASSERT_FALSE(built.empty());
    // Two programs from the same build: the older one carries the build's own version, the newer
    // one 0.2.0. Both carry the same public key, so the release can be verified by the copy that
    // is installed.
    older = Copy(key.Public(), build::Version, 1);
    newer = Copy(key.Public(), kNewVersion, 2);
    stdfs::create_directories(target.parent_path());
    // The stream closes with the statement, so the program can be started from this path
    // afterwards.
    std::ofstream(target, std::ios::binary) << older;
  }
  void TearDown() override {
    // Still true when a test stopped early, or when the copy that an update started is the one
    // running.
    if (instanceRunning()) {
      (void)askToQuit();
      Eventually([] { return !instanceRunning(); }, 20s);
    }
    setRunValue(savedRun);
  }

  // The built program pointed at the stand-in, carrying releaseKey, as the version given.
  std::string Copy(const std::string& releaseKey, const std::string& version, uint16_t minor) {
    // Starts again from the untouched build each time, because replaceText looks for the build's
    // own settings and would not find them in a copy already rewritten.
    std::string bytes = built;
    replaceText(bytes, build::SupabaseURL, backend.url);
    replaceText(bytes, build::AnonKey, backend.key);
    replaceText(bytes, build::ReleaseKey, releaseKey);
    replaceText(bytes, build::Version, version);
    setMinor(bytes, minor);
    return bytes;
  }

  // The record of `file` at `url`, signed with `by` over `signed` (the record itself when absent).
  update::Release Record(const std::string& file, const std::string& url, const SigningKey& by,
                         const update::Release* signedOne = nullptr) {
    // The signature is left empty at first, since the text to sign is made from the other fields;
    // the next statement fills it in.
    update::Release r{
        update::kWindowsPlatform,      kNewVersion, url, static_cast<int64_t>(file.size()),
        base::Hex(base::SHA256(file)), ""};
    r.Signature = by.Sign(update::SignedText(signedOne ? *signedOne : r));
    return r;
  }
  void Publish(const update::Release& r) {
    auto a = admin->Post("/admin/releases", update::ToJSON(r));
    ASSERT_EQ(a.status, 200) << a.body;
  }

  std::string Log() const { return readFile(state / "agent.log"); }
  // Whatever `updates` holds: any file there could be started.
  std::vector<std::string> Runnable() const {
    std::vector<std::string> out;
    // With an error code the iterator does not throw when the folder is missing; the loop ends at
    // once and the result is empty. A folder never created therefore counts as holding nothing.
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator(updates, ec)) out.push_back(e.path().string());
    return out;
  }

  test::TempDir d;
  Backend backend;
  std::unique_ptr<Admin> admin;
  base::Context ctx;
  SigningKey key, other;
  std::string machineID, built, older, newer;
  stdfs::path state, target, updates;
  std::wstring env, savedRun, runData;
};

// Follows one update from end to end: the installed copy downloads and verifies the newer one,
// starts it and is asked to quit by it; the newer one then puts itself in the installed place,
// starts that copy and exits.
TEST_F(WinUpdate, TheInstalledCopyUpdatesItselfToASignedNewerVersion) {
  test::HTTPServer files([&](const test::HTTPServerRequest&) {
    test::HTTPServerResponse a;
    a.body = newer;
    return a;
  });
  Publish(Record(newer, files.URL() + "/OrvaneAgent.exe", key));
  Program installed(target, env);
  // Asked to quit by the copy it started, which puts the new version in its place.
  EXPECT_EQ(installed.Wait(120000), 0) << Log();
  // Both conditions are needed. The log line shows that the copy in between has finished its work,
  // and the mutex shows that an agent is running afterwards.
  ASSERT_TRUE(Eventually([&] {
    return Log().find("started the installed copy; this one exits") != std::string::npos &&
           instanceRunning();
  })) << Log();
  EXPECT_TRUE(readFile(target) == newer);  // no bytes printed
  const std::string log = Log();
  for (const std::string& line : std::vector<std::string>{
           "update 0.2.0: verified; handing over", "Orvane Agent 0.2.0 starting",
           "replacing the installed copy (0.1.0-dev) with this version (0.2.0)",
           "asked to quit by a newer copy", "installed to " + target.string()})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  // The update must leave the autostart entry as SetUp wrote it, since the installed path has not
  // changed.
  EXPECT_EQ(runValue(), runData);
  // The new copy's reports carry its version.
  EXPECT_TRUE(Eventually([&] { return admin->Machine(machineID)["agent_version"] == kNewVersion; }))
      << admin->Machine(machineID).dump() << "\n"
      << Log();
  // Once its tray is connected it says what happened.
  EXPECT_TRUE(Eventually([&] {
    return Log().find("Orvane Agent was updated to 0.2.0") != std::string::npos;
  })) << Log();
  EXPECT_FALSE(stdfs::exists(state / "updated.json"));
  // Asks again at each poll, because a request made while no quit event exists is lost.
  ASSERT_TRUE(Eventually(
      [] {
        (void)askToQuit();
        return !instanceRunning();
      },
      30s));
}

// Each refusal through the real download and installation: the running copy goes on as it was,
// and `updates` holds nothing that could run.
TEST_F(WinUpdate, WhatDoesNotHoldIsRefusedAndTheRunningCopyStays) {
  // Exactly one byte over the bound: newer followed by as many x as it takes to reach kMaxSize +
  // 1.
  const std::string huge = newer + std::string(size_t(update::kMaxSize) + 1 - newer.size(), 'x');
  test::HTTPServer files([&](const test::HTTPServerRequest& r) {
    test::HTTPServerResponse a;
    a.body = newer;
    // Flips one bit in the middle. The length stays the same, so the size agrees with the record
    // and only the hash can show the change.
    if (r.target == "/changed.exe") a.body[a.body.size() / 2] ^= 1;
    if (r.target == "/longer.exe") a.body += "x";
    if (r.target == "/huge.exe") a.body = huge;
    if (r.target == "/cut.exe") {
      a.behaviour = test::Behaviour::Cut;
      a.cutAfter = 100000;
    }
    return a;
  });
  const std::string at = files.URL();
  const update::Release good = Record(newer, at + "/ok.exe", key);
  // Everything but the address is still correct, which shows that the signature covers the address
  // as well as the file's hash and size.
  update::Release forged = good;
  forged.URL = at + "/changed.exe";  // the signature is the original's

  struct Case {
    const char* name;
    update::Release record;
    std::string line;      // logged once the check is over
    bool keyless = false;  // a build that carries no key
  } cases[] = {
      {"a signature over other fields", forged, "the signature does not match; not installed"},
      {"another key", Record(newer, at + "/ok.exe", other),
       "the signature does not match; not installed"},
      {"a changed byte", Record(newer, at + "/changed.exe", key),
       "the download's SHA-256 does not match; not installed"},
      {"a longer file", Record(newer, at + "/longer.exe", key),
       "the download has " + std::to_string(newer.size() + 1) + " bytes, the record " +
           std::to_string(newer.size()) + "; not installed"},
      {"a cut download", Record(newer, at + "/cut.exe", key), "the download broke off"},
      {"over the bound", Record(newer, at + "/huge.exe", key),
       "the download is larger than 64 MiB; not installed"},
      {"plain http to another machine",
       Record(newer, "http://0.0.0.0:" + std::to_string(files.Port()) + "/ok.exe", key),
       "its address is plain http to another machine; not installed"},
      {"a build without a key", good, "updates are off: this build carries no release key", true},
  };
  // The cases share one state folder, one log and one installed path, so each has to end its agent
  // completely before the next one starts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Publish(c.record);
    // Blanks the key with as many spaces as a real one has. The agent is expected to treat that as
    // carrying no key at all.
    if (c.keyless)
      std::ofstream(target, std::ios::binary | std::ios::trunc)
          << Copy(std::string(key.Public().size(), ' '), build::Version, 1);
    // Read after the keyless rewrite, so the later comparison is with the program actually
    // started.
    const std::string installed = readFile(target);
    // The log grows across the cases and some expect the same text, such as the two signature
    // refusals. Searching from this offset keeps an earlier line from passing for a new one.
    const size_t from = Log().size();
    const size_t asked = files.Requests().size();
    Program p(target, env);
    // The expected line marks the end of the check; only after it do the checks for a running
    // process and an empty folder mean anything.
    ASSERT_TRUE(Eventually([&] { return Log().find(c.line, from) != std::string::npos; }, 120s))
        << Log().substr(from);
    EXPECT_TRUE(p.Running()) << Log().substr(from);
    EXPECT_TRUE(readFile(target) == installed);
    EXPECT_EQ(Runnable(), std::vector<std::string>{});
    EXPECT_EQ(Log().find("handing over", from), std::string::npos) << Log().substr(from);
    // Without a key the agent must not even fetch the file, so the server's request count stays
    // where it was.
    if (c.keyless) {
      EXPECT_EQ(files.Requests().size(), asked);
    }
    // A clean exit on request shows that the refusal left the agent working. Waiting for the mutex
    // to go lets the next copy start as the only instance.
    EXPECT_TRUE(askToQuit());
    EXPECT_EQ(p.Wait(), 0) << Log().substr(from);
    ASSERT_TRUE(Eventually([] { return !instanceRunning(); }));
  }
  EXPECT_EQ(runValue(), runData);
}

}  // namespace
}  // namespace orvane::integration
