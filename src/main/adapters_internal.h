// The collaborators reach the agent through its interfaces; each adapter forwards to a component
// that has the matching operations, so wiring one in is one line in the session.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/interfaces.h"

namespace orvane::main {

// T need not derive from agent::Server; it needs methods of these names that accept these
// arguments and return something convertible to the declared answers. A mismatch shows up as a
// compile error once the adapter is built for that T, not at run time.
template <class T>
class serverOf final : public agent::Server {
 public:
  // The pointer must not be null, because every call goes through it unchecked.
  explicit serverOf(std::shared_ptr<T> t) : t_(std::move(t)) {}
  // Results and errors from the component go back as they came, with no retry or logging at this
  // level, so handling a failure is up to the caller.
  base::Result<api::FinishAnswer> CommandsFinish(const base::Context& ctx, const std::string& token,
                                                 const std::string& id, bool ok,
                                                 const base::json::Value& result) override {
    return t_->CommandsFinish(ctx, token, id, ok, result);
  }
  base::Result<api::CommandsAnswer> CommandsTake(const base::Context& ctx,
                                                 const std::string& token) override {
    return t_->CommandsTake(ctx, token);
  }
  base::Result<api::GamesAnswer> GameSessionsReport(const base::Context& ctx,
                                                    const std::string& token,
                                                    const base::json::Value& sessions) override {
    return t_->GameSessionsReport(ctx, token, sessions);
  }
  base::Result<api::PairAnswer> PairPoll(const base::Context& ctx,
                                         const std::string& code) override {
    return t_->PairPoll(ctx, code);
  }
  base::Result<api::PairAnswer> PairStart(const base::Context& ctx, const std::string& code,
                                          const std::string& name, const base::json::Value& specs,
                                          const std::string& version) override {
    return t_->PairStart(ctx, code, name, specs, version);
  }
  // An absent specs stays absent on its way through, so the component can tell "not sent" from an
  // empty value.
  base::Result<api::ReportAnswer> Report(const base::Context& ctx, const std::string& token,
                                         const base::json::Value& sample,
                                         const std::optional<base::json::Value>& specs,
                                         const std::string& version) override {
    return t_->Report(ctx, token, sample, specs, version);
  }
  base::Result<api::ReposAnswer> ReposReport(const base::Context& ctx, const std::string& token,
                                             const base::json::Value& repos) override {
    return t_->ReposReport(ctx, token, repos);
  }

 private:
  // Shared ownership keeps the component alive for as long as the adapter exists, even if its
  // creator lets go first.
  std::shared_ptr<T> t_;
};

template <class T>
class measurerOf final : public agent::Measurer {
 public:
  explicit measurerOf(std::shared_ptr<T> t) : t_(std::move(t)) {}
  // Neither call returns a base::Result, so a component has no separate error value to report
  // through here.
  measure::Sample Sample(const base::Context& ctx) override { return t_->Sample(ctx); }
  measure::Specs Specs(const base::Context& ctx) override { return t_->Specs(ctx); }

 private:
  std::shared_ptr<T> t_;
};

// The state file and the saved game sessions are stored alike: one value loaded and saved whole.
template <class Store, class Value, class T>
class storeOf final : public Store {
 public:
  explicit storeOf(std::shared_ptr<T> t) : t_(std::move(t)) {}
  // Value is fixed by the adapter and not deduced from T, so a component that stores another type
  // fails to compile.
  base::Result<Value> Load() override { return t_->Load(); }
  base::Error Save(const Value& v) override { return t_->Save(v); }

 private:
  std::shared_ptr<T> t_;
};

// adapt takes templates with a single type parameter, and storeOf has three. These aliases fix the
// interface and the value type, leaving just the component open, so adapt<stateStoreOf>(file)
// works.
template <class T>
using stateStoreOf = storeOf<agent::StateStore, store::State, T>;
template <class T>
using gameStoreOf = storeOf<agent::GameStore, games::Saved, T>;

// Holds no list of its own: each Scan asks the component again, so any caching is up to T.
template <class T>
class repoScannerOf final : public agent::RepoScanner {
 public:
  explicit repoScannerOf(std::shared_ptr<T> t) : t_(std::move(t)) {}
  base::Result<std::vector<repos::Repo>> Scan(const base::Context& ctx) override {
    return t_->Scan(ctx);
  }

 private:
  std::shared_ptr<T> t_;
};

// An empty list and an error stay distinct, since the component's result is passed back whole.
template <class T>
class gameWatcherOf final : public agent::GameWatcher {
 public:
  explicit gameWatcherOf(std::shared_ptr<T> t) : t_(std::move(t)) {}
  base::Result<std::vector<games::Game>> Running(const base::Context& ctx) override {
    return t_->Running(ctx);
  }

 private:
  std::shared_ptr<T> t_;
};

// Keeps no session state, so Enabled and SessionActive report what the component says at the
// moment of the call.
template <class T>
class remoteControlOf final : public agent::RemoteControl {
 public:
  explicit remoteControlOf(std::shared_ptr<T> t) : t_(std::move(t)) {}
  // Closing is explicit: destroying the adapter releases its share of the component but doesn't
  // call Close.
  void Close() override { t_->Close(); }
  std::pair<remote::Info, std::optional<remote::NetInfo>> Describe() override {
    return t_->Describe();
  }
  bool Enabled() override { return t_->Enabled(); }
  base::Result<remote::Result> Handle(const base::Context& ctx, const std::string& kind,
                                      const std::string& args) override {
    return t_->Handle(ctx, kind, args);
  }
  bool SessionActive() override { return t_->SessionActive(); }

 private:
  std::shared_ptr<T> t_;
};

// The adapter for a component, by the interface it serves: adapt<serverOf>(client).
template <template <class> class Of, class T>
std::shared_ptr<Of<T>> adapt(std::shared_ptr<T> t) {
  // T is deduced from the argument, so callers name just the adapter. The result converts to a
  // shared pointer to the agent's interface, and the move hands over the caller's reference
  // without another count.
  return std::make_shared<Of<T>>(std::move(t));
}

}  // namespace orvane::main
