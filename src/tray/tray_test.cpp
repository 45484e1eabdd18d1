/*
 * Drives the tray menu against a model of the notification area, so no real icon is needed. The
 * fixture's Start runs Tray::Run on a thread of its own, where fakePlatform::Run calls ready and
 * then works through posted functions until Quit. Tests set what the fake agent and the option
 * callbacks answer, raise `changed` or click a row by its title, and poll with eventually until
 * the effect shows in the model or in the call log. Callbacks that a test replaces are set in the
 * options before Start. The MarkICO test stands apart and checks icon bytes built in memory.
 */
#include "tray/tray.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <stdexcept>

#include "base/testing/threads.h"

namespace orvane::tray {
namespace {

using namespace std::chrono_literals;

// Polls for up to about 30 seconds: 3000 sleeps of 10 ms. The condition is evaluated once more
// after the loop, so one that came true during the last sleep still counts. It must therefore stay
// true once it has become so, and be harmless to repeat.
bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 3000 && !cond(); i++) std::this_thread::sleep_for(10ms);
  return cond();
}

int settledThreadCount() { return test::SettledThreadCount(); }

// The notification area as a model: items as the menu would draw them, and clicks made by the test.
class fakePlatform final : public Platform {
 public:
  // The defaults describe a plain row: shown, enabled and unchecked. Tests that build or compare
  // rows lean on them.
  struct Item {
    std::string title, tooltip;
    bool separator = false, checkbox = false, shown = true, enabled = true, checked = false;
  };

  // Blocks like a message loop until Quit. Callbacks run with mu released, because the methods of
  // this class lock it and a std::mutex cannot be locked twice by one thread.
  void Run(std::function<void()> ready, ClickFunc clicked, std::function<void()> exit) override {
    {
      std::lock_guard lk(mu);
      click = std::move(clicked);
    }
    std::unique_lock lk(mu);
    // After a Quit that came first, ready is never called and no posted function runs, but exit
    // still is.
    if (!quitting) {
      // Set before ready, so that functions posted from inside ready are kept for the loop rather
      // than dropped.
      running = true;
      lk.unlock();
      ready();
      lk.lock();
      // Set only once ready has returned, so a test that waits for Ready finds whatever ready
      // added to the menu.
      isReady = true;
      for (;;) {
        // The predicate looks at the state itself, so a Post or Quit made before the wait began is
        // not missed.
        cv.wait(lk, [&] { return quitting || !posted.empty(); });
        // Quit wins over waiting work: functions still in posted are discarded below without being
        // run.
        if (quitting) break;
        auto fns = std::move(posted);
        // A moved-from vector has no specified content, so it is cleared before new functions go
        // in. What is posted while this batch runs waits for the next round.
        posted.clear();
        lk.unlock();
        // A Quit during the batch does not cut it short; it is noticed at the next turn of the
        // loop.
        for (auto& fn : fns) fn();
        lk.lock();
      }
      running = false;
      posted.clear();
    }
    removed = true;
    lk.unlock();
    exit();
  }
  // Outside the loop's lifetime the function is dropped silently, and the caller is not told.
  void Post(std::function<void()> fn) override {
    std::lock_guard lk(mu);
    if (!running) return;
    posted.push_back(std::move(fn));
    cv.notify_all();
  }
  // Counts each call, so that tests can tell one quit from two. quitting is never reset, so a
  // platform serves for a single run.
  void Quit() override {
    std::lock_guard lk(mu);
    quits++;
    quitting = true;
    cv.notify_all();
  }
  void SetIcon(const std::string& ico) override {
    std::lock_guard lk(mu);
    icon = ico;
  }
  void SetTooltip(const std::string& text) override {
    std::lock_guard lk(mu);
    tooltip = text;
    // Counts calls, not changes of text: setting the same tooltip again still shows that a refresh
    // took place.
    tooltips++;
  }
  void Notify(const std::string& title, const std::string& text) override {
    std::lock_guard lk(mu);
    notified.push_back(title + ": " + text);
  }
  void OnLeftClick(std::function<void()> fn) override {
    std::lock_guard lk(mu);
    leftClick = std::move(fn);
  }
  ItemID AddItem(const std::string& title, const std::string& tip) override {
    return add({title, tip});
  }
  ItemID AddCheckbox(const std::string& title, const std::string& tip, bool checked) override {
    Item it{title, tip};
    it.checkbox = true;
    it.checked = checked;
    return add(it);
  }
  void AddSeparator() override {
    Item it;
    it.separator = true;
    add(it);
  }
  void SetTitle(ItemID id, const std::string& t) override {
    with(id, [&](Item& i) { i.title = t; });
  }
  void SetShown(ItemID id, bool on) override {
    with(id, [&](Item& i) { i.shown = on; });
  }
  void SetEnabled(ItemID id, bool on) override {
    with(id, [&](Item& i) { i.enabled = on; });
  }
  void SetChecked(ItemID id, bool on) override {
    with(id, [&](Item& i) { i.checked = on; });
  }
  // For an unknown id the test fails in with(), which returns without calling the function, and
  // the answer is false.
  bool Checked(ItemID id) override {
    bool c = false;
    with(id, [&](Item& i) { c = i.checked; });
    return c;
  }

  // Test side. Ids are 100 + the position, so a tray that mixes them up is caught.
  std::vector<Item> Items() {
    std::lock_guard lk(mu);
    return items;
  }
  // Returns a copy of the first row with this title. When there is none, the test is marked as
  // failed but goes on with a default row, which reads as shown and enabled.
  Item ByTitle(const std::string& title) {
    std::lock_guard lk(mu);
    for (auto& i : items)
      if (i.title == title) return i;
    ADD_FAILURE() << "no item " << title;
    return {};
  }
  // One click, as a user makes it: taken or dropped.
  bool Click(const std::string& title) {
    // The title alone decides: hidden and disabled rows can be clicked too, and some tests do so.
    // The callback is copied under mu and called after its release, since it runs on the test's
    // own thread and may come back into this class.
    ClickFunc f;
    ItemID id = -1;
    {
      std::lock_guard lk(mu);
      f = click;
      for (size_t i = 0; i < items.size(); i++)
        if (items[i].title == title) id = static_cast<ItemID>(100 + i);
    }
    EXPECT_NE(id, -1) << title;
    // Before Run has stored a callback, f is empty and the click counts as dropped.
    return f && f(id);
  }
  // Clicks until the tray takes it.
  void ClickTaken(const std::string& title) {
    // The tray refuses clicks while it is still handling an earlier one, so a test that clicks
    // twice in a row needs the retries. Up to 3000 tries, 10 ms apart.
    bool taken = false;
    for (int i = 0; i < 3000 && !taken; i++) {
      taken = Click(title);
      if (!taken) std::this_thread::sleep_for(10ms);
    }
    // A failed ASSERT returns from this helper only; the calling test runs on.
    ASSERT_TRUE(taken) << title;
  }
  std::string Tooltip() {
    std::lock_guard lk(mu);
    return tooltip;
  }
  bool Ready() {
    std::lock_guard lk(mu);
    return isReady;
  }

  // Guards the fields below. The private add and with take it themselves, so they must not be
  // called while it is held.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Item> items;
  std::string icon, tooltip;
  std::vector<std::string> notified;
  std::function<void()> leftClick;
  ClickFunc click;
  std::vector<std::function<void()>> posted;
  // running is true just while Post accepts work; removed is set after the loop and before exit is
  // called.
  bool quitting = false, isReady = false, removed = false, running = false;
  int quits = 0, tooltips = 0;

 private:
  // The size is read after the push, so the first row gets 100 and the fifteenth 114. Separators
  // take up a position too, although AddSeparator hands out no id.
  ItemID add(Item it) {
    std::lock_guard lk(mu);
    items.push_back(std::move(it));
    return static_cast<ItemID>(100 + items.size() - 1);
  }
  // An ASSERT that fails returns at once, so fn never sees a bad id or a separator. fn runs with
  // mu held and must not call methods that lock it.
  void with(ItemID id, const std::function<void(Item&)>& fn) {
    std::lock_guard lk(mu);
    ASSERT_TRUE(id >= 100 && id - 100 < static_cast<ItemID>(items.size())) << id;
    ASSERT_FALSE(items[id - 100].separator);
    fn(items[id - 100]);
  }
};

// Answers with whatever status the test has set, and counts requests instead of acting on them.
// The tray may ask from its own threads while the test writes, hence the mutex around status and
// the atomics for the rest.
class fakeAgent final : public tray::Agent {
 public:
  agent::Status Status() override {
    std::lock_guard lk(mu);
    return status;
  }
  bool ReposEnabled() override { return repos; }
  void Link() override { links++; }
  // Empty without a code. With the code "abcd1234" the address ends in "?code=ABCD-1234".
  std::string LinkPage() override {
    std::lock_guard lk(mu);
    return status.UserCode.empty()
               ? ""
               : "https://orvane.example/pc?code=" + agent::FormatUserCode(status.UserCode);
  }
  void ScanNow() override { scans++; }
  void RemoteChanged() override { remoteChanges++; }
  // Does not raise the fixture's `changed` signal: the menu hears of the new status only when the
  // test raises it, which some tests hold back on purpose.
  void Set(agent::Status s) {
    std::lock_guard lk(mu);
    status = std::move(s);
  }

  std::mutex mu;
  agent::Status status;
  std::atomic<bool> repos{true};
  std::atomic<int> links{0}, scans{0}, remoteChanges{0};
};

// A record of what the operations of the options were asked, with their answers set by tests.
struct Calls {
  std::mutex mu;
  std::vector<std::string> log;
  void Add(std::string s) {
    std::lock_guard lk(mu);
    log.push_back(std::move(s));
  }
  std::vector<std::string> Log() {
    std::lock_guard lk(mu);
    return log;
  }
  bool Has(const std::string& s) {
    auto l = Log();
    return std::find(l.begin(), l.end(), s) != l.end();
  }
};

// Gives each test a tray on top of the fakes, with options that log each request in `made` and
// answer from members the test can change while the tray runs. Nothing runs until Start, so a test
// can still replace callbacks in `o` before that.
class TrayMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    o.Icon = "ICO bytes";
    o.OrvaneURL = "https://orvane.example";
    o.Agent = agent;
    o.Changed = changed;
    o.OpenApp = [this](const std::string& a) {
      made.Add("OpenApp " + a);
      return base::Error();
    };
    o.OpenURL = [this](const std::string& a) {
      made.Add("OpenURL " + a);
      return base::Error();
    };
    o.AutostartEnabled = [this] { return autostart.load(); };
    // The attempt is logged before it can fail, and a failure leaves `autostart` as it was, so a
    // menu that reads the setting back finds the old value.
    o.SetAutostart = [this](bool on) -> base::Error {
      made.Add(on ? "SetAutostart on" : "SetAutostart off");
      if (autostartFails) return base::Error("opening the Run key: access denied");
      autostart = on;
      return {};
    };
    o.RemoteEnabled = [this] { return remote.load(); };
    o.SetRemote = [this](bool on) -> base::Error {
      made.Add(on ? "SetRemote on" : "SetRemote off");
      if (remoteFails) return base::Error("writing remote.json: disk full");
      remote = on;
      return {};
    };
    o.EditRemoteApps = [this]() -> base::Error {
      // Held from the log entry until the error has been copied into the result. A test that sees
      // the entry and then locks appsMu to set a new error therefore cannot change the answer of
      // the call it has just seen. OpenHistory keeps the same order.
      std::lock_guard lk(appsMu);
      made.Add("EditRemoteApps");
      return appsError;
    };
    o.Ask = [this](const std::string& text) {
      made.Add("Ask " + text);
      return answer.load();
    };
    o.ShowCode = [this](const std::string& code, const std::string& page) {
      made.Add("ShowCode " + code + " " + page);
    };
    o.Warn = [this](const std::string& text) { made.Add("Warn " + text); };
    o.OnExit = [this] {
      made.Add("OnExit");
      exited = true;
    };
    o.LiveSession = [this] { return live.load(); };
    // Sets `live` back to 0, so the next reading finds the session over, just as after a real end.
    o.EndLiveSession = [this] {
      made.Add("EndLiveSession");
      live = 0;
    };
    o.LiveIcon = "live ICO bytes";
    o.OpenHistory = [this]() -> base::Error {
      std::lock_guard lk(appsMu);
      made.Add("OpenHistory");
      return historyError;
    };
  }
  void TearDown() override {
    // Skips tests that never called Start and those that called running.get(), which leaves the
    // future invalid. For the others Stop ends Run, including after a test that failed halfway.
    if (running.valid()) {
      t.Stop();
      running.wait();
    }
  }
  void Start() {
    // Run blocks until the tray quits, so it needs a thread of its own.
    running = std::async(std::launch::async, [this] {
      t.Run(o);
      // A plain bool is enough, because tests read it only after running.get(), which orders the
      // write before the read.
      returnedAfterExit = exited.load();
    });
    ASSERT_TRUE(eventually([&] { return p->Ready(); }));
  }
  // Raises Changed and waits for the tooltip to show the status.
  void Show(const agent::Status& s) {
    // The count is taken before the signal is raised, or a quick refresh could slip in unseen and
    // the wait would run out. Comparing texts would not do, since showing the same status twice
    // leaves the text unchanged.
    int before;
    {
      std::lock_guard lk(p->mu);
      before = p->tooltips;
    }
    // The status goes in before the signal, so that the refresh it sets off reads the new one.
    agent->Set(s);
    changed->Raise();
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lk(p->mu);
      return p->tooltips > before;
    }));
    // Holds only without a live session or an update under way, as both put another text in the
    // tooltip.
    EXPECT_EQ(p->Tooltip(), "Orvane Agent: " + s.Text());
  }

  std::shared_ptr<fakePlatform> p = std::make_shared<fakePlatform>();
  std::shared_ptr<fakeAgent> agent = std::make_shared<fakeAgent>();
  std::shared_ptr<base::Signal> changed = std::make_shared<base::Signal>();
  Options o;
  Calls made;
  // A new fixture thus has start-up on, remote control off, working setters, and a user who
  // answers yes.
  std::atomic<bool> autostart{true}, autostartFails{false}, remote{false}, remoteFails{false},
      answer{true};
  std::atomic<bool> exited{false};
  std::mutex appsMu;
  base::Error appsError;     // guarded by appsMu
  base::Error historyError;  // guarded by appsMu
  // 0 means no session. A different number means another session, which is how the tests make the
  // tray announce a second and a third one.
  std::atomic<uint64_t> live{0};
  bool returnedAfterExit = false;
  Tray t{p};
  // Declared after the tray so that it is destroyed first: the destructor of a future from
  // std::async waits for its task, and that task uses `t`.
  std::future<void> running;
};

TEST_F(TrayMenu, TheRowsWithTheirTextsAndFirstStates) {
  Start();
  EXPECT_EQ(p->icon, "ICO bytes");
  // Fields are in the order of fakePlatform::Item, and rows below leave out trailing defaults.
  // {"Not linked", "", false, false, true, false} is thus neither separator nor check box, shown,
  // but disabled.
  struct Row {
    std::string title, tooltip;
    bool separator = false, checkbox = false, shown = true, enabled = true, checked = false;
  };
  // Unset: "Not linked", and no link row until the agent says it is not linked.
  const std::vector<Row> want = {
      {"Not linked", "", false, false, true, false},
      {"End the live session", "Stop Orvane using this PC's mouse and keyboard now", false, false,
       false},
      {"", "", true},
      {"Open Orvane", "Open Orvane in a window of its own"},
      {"Open Orvane in the browser", "Open Orvane as a page of your browser"},
      {"Look for projects now", "Look for git projects on this PC and tell Orvane", false, false,
       true, false},
      {"Link this PC\u2026", "Link this PC to your Orvane account", false, false, false},
      {"Show the linking code", "Show the code to type in Orvane", false, false, false},
      {"Start with Windows", "Start Orvane Agent when you sign in", false, true, true, true, true},
      {"", "", true},
      {"Allow remote control from Orvane",
       "Let Orvane on your phone control this PC: power, volume, your apps, mouse and keyboard",
       false, true, true, true, false},
      {"Remote control apps\u2026", "Choose the programs Orvane may start on this PC"},
      {"Remote control history\u2026", "See what Orvane did on this PC from your dashboard"},
      {"", "", true},
      {"Quit", "Stop Orvane Agent until it is started again"},
  };
  auto got = p->Items();
  // ASSERT, because the loop below indexes both lists by the same position.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].separator, want[i].separator);
    // A separator has nothing but its flag to compare.
    if (want[i].separator) continue;
    EXPECT_EQ(got[i].title, want[i].title);
    EXPECT_EQ(got[i].tooltip, want[i].tooltip);
    EXPECT_EQ(got[i].checkbox, want[i].checkbox);
    EXPECT_EQ(got[i].shown, want[i].shown);
    EXPECT_EQ(got[i].enabled, want[i].enabled);
    EXPECT_EQ(got[i].checked, want[i].checked);
  }
  EXPECT_EQ(p->Tooltip(), "Orvane Agent: Not linked");
}

TEST_F(TrayMenu, ALiveSessionMarksTheIconAndOffersItsEnd) {
  Start();
  // Comes before `live` is set, since Show expects the tooltip to carry the agent's status.
  Show({agent::PhaseLinked, "Desk"});
  auto notified = [&] {
    std::lock_guard lk(p->mu);
    return p->notified;
  };
  const std::string notice =
      "Orvane Agent: Orvane opened a mouse and keyboard session from your dashboard. Choose End "
      "the live session in the menu to stop it.";

  // Opened: the marked icon, the texts, the item, and one notification however often the menu
  // is refreshed while it lasts.
  live = 1;
  // Each round waits for its own refresh before raising again, so the menu is really refreshed
  // three times with session 1, and a notice per refresh would be seen.
  for (int i = 0; i < 3; i++) {
    int before;
    {
      std::lock_guard lk(p->mu);
      before = p->tooltips;
    }
    changed->Raise();
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lk(p->mu);
      return p->tooltips > before;
    }));
  }
  EXPECT_EQ(p->Tooltip(), "Orvane is using this PC's mouse and keyboard");
  EXPECT_EQ(p->Items()[0].title, "Orvane is using this PC's mouse and keyboard");
  EXPECT_TRUE(p->ByTitle("End the live session").shown);
  EXPECT_EQ(p->icon, "live ICO bytes");
  // Exactly one entry after three refreshes: the notice belongs to the session, not to the
  // refresh.
  EXPECT_EQ(notified(), std::vector<std::string>{notice});

  // Ended from the menu: through the controller, and everything goes back at once.
  p->ClickTaken("End the live session");
  ASSERT_TRUE(eventually([&] { return p->Tooltip() == "Orvane Agent: Linked as Desk"; }));
  EXPECT_TRUE(made.Has("EndLiveSession"));
  EXPECT_FALSE(p->ByTitle("End the live session").shown);
  EXPECT_EQ(p->Items()[0].title, "Linked as Desk");
  EXPECT_EQ(p->icon, "ICO bytes");

  // A session ended elsewhere, and the next one, which is told again.
  live = 2;
  changed->Raise();
  ASSERT_TRUE(eventually([&] { return notified().size() == 2; }));
  EXPECT_EQ(p->icon, "live ICO bytes");
  // Ended without a click, so the menu learns of it only from the refresh that Show brings about.
  live = 0;
  Show({agent::PhaseLinked, "Desk"});
  EXPECT_EQ(p->icon, "ICO bytes");
  EXPECT_FALSE(p->ByTitle("End the live session").shown);
  // Session 3 is new to the tray, so a third notice is due although sessions 1 and 2 were already
  // told.
  live = 3;
  changed->Raise();
  ASSERT_TRUE(eventually([&] { return notified().size() == 3; }));
}

// The first click finds an empty error and opens the history; the second finds one set, and the
// warning must carry its text after a blank line.
TEST_F(TrayMenu, TheHistoryOpensOrSaysWhyNot) {
  Start();
  p->ClickTaken("Remote control history\u2026");
  ASSERT_TRUE(eventually([&] { return made.Has("OpenHistory"); }));
  {
    std::lock_guard lk(appsMu);
    historyError = base::Error("opening remote-history.log: access denied");
  }
  p->ClickTaken("Remote control history\u2026");
  ASSERT_TRUE(eventually([&] {
    return made.Has(
        "Warn Orvane Agent could not open the remote control history.\n\nopening "
        "remote-history.log: access denied");
  }));
}

// Builds an icon file byte by byte, has MarkICO draw on it, and reads single pixels back. Sampling
// points are fractions of the side, so the same checks serve the three sizes.
TEST(MarkICO, DrawsTheMarkIntoEveryImageItCan) {
  // Solid blue images of 16, 32 and 48 pixels, and a PNG one that cannot be drawn on.
  auto put16 = [](std::string& b, uint16_t v) { b.append({char(v & 0xFF), char(v >> 8)}); };
  // Little-endian, low half first, as the ICO and BMP structures require.
  auto put32 = [&](std::string& b, uint32_t v) {
    put16(b, uint16_t(v & 0xFFFF));
    put16(b, uint16_t(v >> 16));
  };
  const int sides[] = {16, 32, 48};
  std::vector<std::string> images;
  for (int s : sides) {
    std::string img;
    // Header size, width and height. The height in an icon's bitmap header is doubled because it
    // counts the colour rows and the mask rows: a side of 16 gives 32.
    for (uint32_t v : {40u, uint32_t(s), uint32_t(2 * s)}) put32(img, v);
    put16(img, 1), put16(img, 32);
    // Fills the header up to its 40 bytes: 12 and 4 are written above, and these six fields add
    // 24.
    for (int i = 0; i < 6; i++) put32(img, 0);
    // Bytes are stored as blue, green, red, alpha, so this is an opaque blue.
    for (int i = 0; i < s * s; i++) img.append({char(0xEB), char(0x63), char(0x25), char(0xFF)});
    // The one-bit mask, its rows padded to 4 bytes: a side of 48 takes (48 + 31) / 32 = 2 words,
    // so 8 bytes a row and 384 in all.
    img.append(size_t(((s + 31) / 32) * 4 * s), '\0');
    images.push_back(img);
  }
  images.push_back("\x89PNG\r\n\x1a\n and the rest");
  std::string ico;
  put16(ico, 0), put16(ico, 1), put16(ico, uint16_t(images.size()));
  // Image data starts after the 6-byte header and one 16-byte entry per image: 6 + 16 * 4 = 70.
  // The first image has 40 + 1024 + 64 = 1128 bytes, so the second starts at 1198.
  uint32_t offset = uint32_t(6 + 16 * images.size());
  for (size_t i = 0; i < images.size(); i++) {
    // A side of 0 in a directory entry stands for 256 pixels, used here for the PNG image.
    const char side = i < 3 ? char(sides[i]) : 0;
    ico.append({side, side, 0, 0});
    put16(ico, 1), put16(ico, 32), put32(ico, uint32_t(images[i].size())), put32(ico, offset);
    offset += uint32_t(images[i].size());
  }
  for (const auto& img : images) ico += img;

  const std::string marked = MarkICO(ico);
  ASSERT_GE(marked.size(), 6u);
  // char may be signed, so bytes such as 0xEB are compared as unsigned values.
  auto u8 = [&](size_t at) { return static_cast<unsigned char>(marked[at]); };
  auto le32 = [&](size_t at) {
    return uint32_t(u8(at)) | uint32_t(u8(at + 1)) << 8 | uint32_t(u8(at + 2)) << 16 |
           uint32_t(u8(at + 3)) << 24;
  };
  // Byte 4 is the low byte of the image count: four went in and three must come out.
  ASSERT_EQ(u8(4), 3) << "the PNG image is left out";
  for (size_t i = 0; i < 3; i++) {
    SCOPED_TRACE(sides[i]);
    // Entries lie at 6, 22 and 38. The offsets are read from the output, since leaving out one
    // entry may move the images.
    const size_t e = 6 + 16 * i;
    const int s = sides[i];
    EXPECT_EQ(u8(e), s);
    // The dot is painted over existing pixels, so the size of an image must not change.
    ASSERT_EQ(le32(e + 8), images[i].size());
    const size_t img = le32(e + 12);
    // Keeps the pixel reads below inside the string.
    ASSERT_LE(img + images[i].size(), marked.size());
    // Pixel (x, y) from the top, as blue, green, red, alpha.
    auto px = [&](int x, int y) {
      // Bitmap rows are stored from the bottom up. For a side of 16, pixel (1, 1) lies in stored
      // row 14, at 40 + (14 * 16 + 1) * 4 = 940 bytes into the image.
      const size_t at = img + 40 + (size_t(s - 1 - y) * s + x) * 4;
      return std::vector<int>{u8(at), u8(at + 1), u8(at + 2), u8(at + 3)};
    };
    EXPECT_EQ(px(1, 1), (std::vector<int>{0xEB, 0x63, 0x25, 0xFF})) << "the icon stays as it was";
    // Near the bottom edge but left of the dot: (4, 14) for a side of 16.
    EXPECT_EQ(px(s / 4, s - 2), (std::vector<int>{0xEB, 0x63, 0x25, 0xFF}));
    // 10, 20 and 30 for the three sides.
    const int c = int(0.64 * s);  // the dot's centre
    EXPECT_EQ(px(c, c), (std::vector<int>{0x26, 0x26, 0xDC, 0xFF})) << "red in the corner";
    // Level with the centre and close to the right edge: x is 15, 30 and 46.
    EXPECT_EQ(px(int(0.965 * s), c), (std::vector<int>{0xFF, 0xFF, 0xFF, 0xFF}))
        << "in its white ring";
  }
  // No bytes at all; a header of type 2 whose one entry does not follow; a file cut at 20 bytes,
  // inside the first entry, which ends at 22; and a bare PNG without an icon header. The length 6
  // is needed because the literal holds zero bytes.
  for (const std::string& bad :
       {std::string(), std::string("\0\0\2\0\1\0", 6), ico.substr(0, 20), images[3]})
    EXPECT_EQ(MarkICO(bad), "");
}

TEST_F(TrayMenu, RefreshFollowsThePhases) {
  Start();
  // One status per row with what the menu must then offer. The two NoConnection rows show that the
  // phase does not decide alone: with a code the code row stays, with the name "Desk" the scan
  // stays enabled.
  struct {
    agent::Status s;
    bool repos;
    bool scanShown, scanEnabled, linkShown, codeShown;
  } cases[] = {
      {{agent::PhaseNotLinked}, true, true, false, true, false},
      {{agent::PhaseLinking, "", "", true}, true, true, false, false, false},
      {{agent::PhaseWaitingForCode, "", "abcd1234", true}, true, true, false, false, true},
      {{agent::PhaseNoConnection, "", "abcd1234", true},
       true,
       true,
       false,
       false,
       true},  // a failed poll
      {{agent::PhaseLinked, "Desk"}, true, true, true, false, false},
      {{agent::PhaseNoConnection, "Desk"}, true, true, true, false, false},  // a failed report
      {{agent::PhaseLinked, "Desk"}, false, false, true, false, false},      // no scanner
      {{agent::PhaseNotLinked}, false, false, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s.Text());
    // Set before Show, because the refresh that Show waits for reads it.
    agent->repos = c.repos;
    Show(c.s);
    auto scan = p->ByTitle("Look for projects now");
    EXPECT_EQ(scan.shown, c.scanShown);
    // A hidden row's enabled state has no effect on the user, so it is not held to a value.
    if (c.scanShown) {
      EXPECT_EQ(scan.enabled, c.scanEnabled);
    }
    EXPECT_EQ(p->ByTitle("Link this PC\u2026").shown, c.linkShown);
    EXPECT_EQ(p->ByTitle("Show the linking code").shown, c.codeShown);
    EXPECT_EQ(p->Items()[0].title, c.s.Text());
    EXPECT_FALSE(p->Items()[0].enabled);
  }
  EXPECT_EQ(p->Tooltip(), "Orvane Agent: Not linked");
  // The blanks around the code must go: " efgh5678 " is displayed as EFGH-5678.
  Show({agent::PhaseWaitingForCode, "", " efgh5678 ", true});
  EXPECT_EQ(p->Tooltip(), "Orvane Agent: Waiting for the code EFGH-5678");
}

TEST_F(TrayMenu, EachItemDoesItsOneThing) {
  Start();
  // This status hides the link row and disables the scan row, yet both are clicked below: Click
  // goes by title, so what is tested is the action behind the row.
  Show({agent::PhaseWaitingForCode, "", "abcd1234", true});
  p->ClickTaken("Open Orvane");
  ASSERT_TRUE(eventually([&] { return made.Has("OpenApp https://orvane.example"); }));
  p->ClickTaken("Open Orvane in the browser");
  ASSERT_TRUE(eventually([&] { return made.Has("OpenURL https://orvane.example"); }));
  p->ClickTaken("Link this PC\u2026");
  ASSERT_TRUE(eventually([&] { return agent->links == 1; }));
  p->ClickTaken("Look for projects now");
  ASSERT_TRUE(eventually([&] { return agent->scans == 1; }));
  p->ClickTaken("Show the linking code");
  ASSERT_TRUE(eventually(
      [&] { return made.Has("ShowCode abcd1234 https://orvane.example/pc?code=ABCD-1234"); }));
  // The code has gone by the time of the click: nothing to show.
  agent->Set({agent::PhaseLinking, "", "", true});
  // The status was set without raising `changed`, so the menu has not been refreshed; the click
  // itself must look at the current status.
  p->ClickTaken("Show the linking code");
  // Taken only once the click before it is done with. Its log entry thus proves that the click
  // without a code has finished, which the count of ShowCode entries below relies on.
  p->ClickTaken("Remote control apps\u2026");
  ASSERT_TRUE(eventually([&] { return made.Has("EditRemoteApps"); }));
  {
    std::lock_guard lk(appsMu);
    appsError = base::Error("opening Notepad: not found");
  }
  p->ClickTaken("Remote control apps\u2026");
  ASSERT_TRUE(eventually([&] {
    return made.Has(
        "Warn Orvane Agent could not open the list of apps.\n\nopening Notepad: not found");
  }));
  auto log = made.Log();
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.rfind("ShowCode", 0) == 0; }),
            1);
  // None of these rows touches the remote setting, so the agent must not be told of a change.
  EXPECT_EQ(agent->remoteChanges, 0);
}

// Starts checked. The first click turns the setting off; the second tries to turn it on and fails,
// so the mark must stay off like the setting itself.
TEST_F(TrayMenu, StartWithWindowsShowsWhatTheRegistryHas) {
  Start();
  p->ClickTaken("Start with Windows");
  ASSERT_TRUE(eventually([&] { return !p->ByTitle("Start with Windows").checked; }));
  EXPECT_TRUE(made.Has("SetAutostart off"));
  autostartFails = true;
  p->ClickTaken("Start with Windows");
  ASSERT_TRUE(eventually([&] {
    return made.Has(
        "Warn Orvane Agent could not change the start-up setting.\n\nopening the Run key: access "
        "denied");
  }));
  EXPECT_TRUE(made.Has("SetAutostart on"));
  EXPECT_FALSE(p->ByTitle("Start with Windows").checked);
  EXPECT_FALSE(autostart);
}

TEST_F(TrayMenu, TheUpdateCheckBoxAndTheDownloadOnTheStatusLine) {
  std::atomic<bool> on{true}, fails{false};
  std::mutex mu;
  std::string updating;  // guarded by mu
  // With this option set the menu gains a row right after "Start with Windows", at position 9,
  // where the menu without it has a separator.
  o.AutoUpdateEnabled = [&] { return on.load(); };
  o.SetAutoUpdate = [&](bool v) -> base::Error {
    made.Add(v ? "SetAutoUpdate on" : "SetAutoUpdate off");
    if (fails) return base::Error("writing updates.json: disk full");
    on = v;
    return {};
  };
  o.UpdatingTo = [&] {
    std::lock_guard lk(mu);
    return updating;
  };
  Start();
  auto items = p->Items();
  ASSERT_GT(items.size(), 9u);
  EXPECT_EQ(items[8].title, "Start with Windows");
  EXPECT_EQ(items[9].title, "Install updates automatically");
  EXPECT_TRUE(items[9].checkbox);
  EXPECT_TRUE(items[9].checked);

  p->ClickTaken("Install updates automatically");
  ASSERT_TRUE(eventually([&] { return !p->ByTitle("Install updates automatically").checked; }));
  EXPECT_TRUE(made.Has("SetAutoUpdate off"));
  fails = true;
  p->ClickTaken("Install updates automatically");
  ASSERT_TRUE(eventually([&] {
    return made.Has(
        "Warn Orvane Agent could not change the update setting.\n\nwriting updates.json: disk "
        "full");
  }));
  EXPECT_FALSE(p->ByTitle("Install updates automatically").checked);

  {
    std::lock_guard lk(mu);
    updating = "1.2.0";
  }
  // Show is not used here: it expects the status text, while an update takes the status line and
  // the tooltip over.
  agent->Set({agent::PhaseLinked, "Desk", "", false});
  changed->Raise();
  ASSERT_TRUE(eventually([&] { return p->Tooltip() == "Orvane Agent: Updating to 1.2.0\u2026"; }));
  EXPECT_EQ(p->Items()[0].title, "Updating to 1.2.0\u2026");
  {
    std::lock_guard lk(mu);
    updating.clear();
  }
  // With nothing left to install, the next refresh must bring back the agent's own status.
  changed->Raise();
  ASSERT_TRUE(eventually([&] { return p->Tooltip() == "Orvane Agent: Linked as Desk"; }));
}

TEST_F(TrayMenu, RemoteControlIsAskedForWhenTurnedOnOnly) {
  Start();
  const std::string ask = std::string("Ask ") + kConfirmRemote;
  // Declined: nothing changes.
  answer = false;
  p->ClickTaken("Allow remote control from Orvane");
  ASSERT_TRUE(eventually([&] { return made.Has(ask); }));
  // Confirmed, but the file cannot be written: the warning, the mark from the file, and a poke.
  answer = true;
  remoteFails = true;
  p->ClickTaken("Allow remote control from Orvane");
  // The agent is told although the write failed.
  ASSERT_TRUE(eventually([&] { return agent->remoteChanges == 1; }));
  EXPECT_TRUE(
      made.Has("Warn Orvane Agent could not change the remote control setting.\n\nwriting "
               "remote.json: disk full"));
  EXPECT_FALSE(p->ByTitle("Allow remote control from Orvane").checked);
  remoteFails = false;
  p->ClickTaken("Allow remote control from Orvane");
  ASSERT_TRUE(eventually([&] { return agent->remoteChanges == 2; }));
  EXPECT_TRUE(p->ByTitle("Allow remote control from Orvane").checked);
  EXPECT_TRUE(remote);
  // Off without a question.
  p->ClickTaken("Allow remote control from Orvane");
  ASSERT_TRUE(eventually([&] { return agent->remoteChanges == 3; }));
  EXPECT_FALSE(p->ByTitle("Allow remote control from Orvane").checked);
  auto log = made.Log();
  // One question for each attempt to turn it on: declined, failed and successful. Only the last
  // two reached SetRemote, and turning it off asked nothing.
  EXPECT_EQ(std::count(log.begin(), log.end(), ask), 3);
  EXPECT_EQ(std::count(log.begin(), log.end(), "SetRemote on"), 2);
  EXPECT_EQ(std::count(log.begin(), log.end(), "SetRemote off"), 1);
}

TEST_F(TrayMenu, ClicksWhileOneIsHandledAreDropped) {
  // Keeps the first click in progress for as long as the test likes: OpenApp waits on the future
  // until the promise is set.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> inside{false};
  o.OpenApp = [&](const std::string& a) {
    made.Add("OpenApp " + a);
    inside = true;
    released.wait();
    return base::Error("no browser");
  };
  Start();
  p->ClickTaken("Open Orvane");
  // Only now is the click known to be in progress, so the refusals below cannot come out right by
  // luck of timing.
  ASSERT_TRUE(eventually([&] { return inside.load(); }));
  EXPECT_FALSE(p->Click("Open Orvane in the browser"));
  EXPECT_FALSE(p->Click("Quit"));
  // A status change meanwhile is kept, not dropped.
  agent->Set({agent::PhaseNotLinked});
  changed->Raise();
  release.set_value();
  ASSERT_TRUE(eventually([&] {
    return p->Tooltip() == "Orvane Agent: Not linked" && p->ByTitle("Link this PC\u2026").shown;
  }));
  p->ClickTaken("Link this PC\u2026");
  ASSERT_TRUE(eventually([&] { return agent->links == 1; }));
  // A refused click is gone for good; it must not be carried out once the first one ends. The same
  // goes for Quit below.
  EXPECT_FALSE(made.Has("OpenURL https://orvane.example"));
  EXPECT_EQ(p->quits, 0);
}

// The signal is already raised when Run starts. Two separate changes afterwards show that
// refreshes keep coming, not just a first one.
TEST_F(TrayMenu, AChangeRaisedBeforeRunDoesNotStopTheLaterOnes) {
  changed->Raise();  // the agent's first status, before the tray runs
  Start();
  Show({agent::PhaseNotLinked});
  Show({agent::PhaseLinked, "Desk"});
}

TEST_F(TrayMenu, IdleItRunsNoTaskBesideRun) {
  std::thread([] {}).join();  // a sanitizer's own thread, if any, starts with the first thread
  const int before = settledThreadCount();
  // Guards against a count that does not work, which would make the comparisons below meaningless.
  ASSERT_GT(before, 0);
  Start();  // Run's own task, made by the test
  // Status changes and clicks still reach the menu with no task of the tray's waiting for them.
  Show({agent::PhaseLinked, "Desk"});
  // One more than before is the thread Start made for Run; anything beyond that would be a waiting
  // thread of the tray.
  EXPECT_EQ(settledThreadCount(), before + 1);
  p->ClickTaken("Look for projects now");
  ASSERT_TRUE(eventually([&] { return agent->scans == 1; }));
  Show({agent::PhaseNoConnection, "Desk"});
  // Checked again after a click, so a thread used to handle it must have ended as well.
  EXPECT_EQ(settledThreadCount(), before + 1);
}

TEST_F(TrayMenu, AnOperationThatThrowsIsLoggedAndTheMenuGoesOn) {
  o.Log = [this](const std::string& line) { made.Add("Log " + line); };
  // Set before Start. One callback throws a std::runtime_error and the other a std::bad_alloc,
  // from different menu paths, and each log line must name the action that failed.
  o.ShowCode = [](const std::string&, const std::string&) {
    throw std::runtime_error("no box today");
  };
  o.OpenApp = [](const std::string&) -> base::Error { throw std::bad_alloc(); };
  Start();
  Show({agent::PhaseWaitingForCode, "", "abcd1234", true});
  p->ClickTaken("Show the linking code");
  ASSERT_TRUE(
      eventually([&] { return made.Has("Log showing the linking code failed: no box today"); }));
  p->ClickTaken("Open Orvane");  // on the click's own task
  ASSERT_TRUE(eventually([&] {
    // The text of bad_alloc::what() differs between standard libraries, so it is taken from an
    // object rather than written out.
    return made.Has("Log handling a menu click failed: " + std::string(std::bad_alloc().what()));
  }));
  std::function<void()> left;
  {
    std::lock_guard lk(p->mu);
    left = p->leftClick;
  }
  left();  // on a task of its own
  ASSERT_TRUE(eventually([&] {
    return made.Has("Log opening Orvane failed: " + std::string(std::bad_alloc().what()));
  }));
  // After three failures the menu must still take clicks, and Quit must still end Run.
  p->ClickTaken("Open Orvane in the browser");
  ASSERT_TRUE(eventually([&] { return made.Has("OpenURL https://orvane.example"); }));
  p->ClickTaken("Quit");
  ASSERT_EQ(running.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(exited);
}

TEST_F(TrayMenu, ALeftClickOpensTheDashboardInAWindow) {
  Start();
  std::function<void()> left;
  {
    std::lock_guard lk(p->mu);
    left = p->leftClick;
  }
  // Calling an empty std::function would throw, so the test stops here if the tray registered
  // none.
  ASSERT_TRUE(left);
  left();
  ASSERT_TRUE(eventually([&] { return made.Has("OpenApp https://orvane.example"); }));
}

TEST_F(TrayMenu, QuitEndsRunAfterOnExit) {
  Start();
  p->ClickTaken("Quit");
  ASSERT_EQ(running.wait_for(60s), std::future_status::ready);
  // Would rethrow an exception that left Run, and orders the write of returnedAfterExit before the
  // read below.
  running.get();
  EXPECT_TRUE(returnedAfterExit);
  EXPECT_TRUE(p->removed);
  EXPECT_EQ(p->quits, 1);
  t.Stop();  // after the quit: nothing more
  EXPECT_EQ(p->quits, 1);
  // After the end no click is taken.
  EXPECT_FALSE(p->Click("Open Orvane"));
}

TEST_F(TrayMenu, StopTwiceQuitsOnce) {
  Start();
  // Two threads race to stop the tray. Both are joined before anything is checked, so neither call
  // can still be on its way when the quits are counted.
  std::jthread a([&] { t.Stop(); }), b([&] { t.Stop(); });
  a.join();
  b.join();
  ASSERT_EQ(running.wait_for(60s), std::future_status::ready);
  running.get();
  EXPECT_TRUE(returnedAfterExit);
  EXPECT_EQ(p->quits, 1);
}

TEST_F(TrayMenu, AStopBeforeRunEndsItAtOnce) {
  t.Stop();
  // Called on the test's own thread, since it must return by itself. Start would not do: it waits
  // for a menu that is never made ready.
  t.Run(o);
  EXPECT_TRUE(exited);
  EXPECT_TRUE(p->Items().empty());
}

}  // namespace
}  // namespace orvane::tray
