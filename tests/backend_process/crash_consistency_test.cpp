// The back end killed with SIGKILL at random moments while it writes each of
// its files, many times over: afterwards every file is complete (the old or
// a new content), private, and the next start succeeds on the same data and
// keyring, as the same device.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "support/backend_process.hpp"
#include "support/call_device.hpp"
#include "support/pipewire_session.hpp"
#include "support/signaling_service.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using platform::json;
using test_support::BackendProcess;
using namespace std::chrono_literals;

constexpr int rounds = 15;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Every file the back end made under its data directory is private, and
// every JSON file there parses whole. A temporary file left by a write that
// was killed before its rename is allowed (private too): counted in
// `torn_writes`, to show that kills did land inside writes.
void expect_complete_and_private(const fs::path& root, int* torn_writes = nullptr) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const fs::path& p = it->path();
    if (it->is_directory()) {
      EXPECT_EQ(mode_of(p), 0700u) << p;
      continue;
    }
    EXPECT_EQ(mode_of(p), 0600u) << p;
    if (p.extension() == ".tmp" && torn_writes) ++*torn_writes;
    if (p.extension() == ".json") {
      EXPECT_FALSE(json::parse(test_support::read_file(p), nullptr, false).is_discarded())
          << p << " is not whole: " << test_support::read_file(p);
    }
  }
}

class CrashConsistency : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() == 0) GTEST_SKIP() << "the back end refuses to run as root";
    test_support::make_test_ca(certs_.path());
    service_.emplace(QUORBIT_SIGNALING_REF, certs_.path());
  }

  std::vector<std::string> env() const {
    auto env = test_support::backend_env(home_.path());
    env.push_back("QUORBIT_SIGNALING_URL=" + service_->base_url());
    env.push_back("QUORBIT_CA_FILE=" + (certs_ / "ca.pem").string());
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
      env.push_back(std::string("XDG_RUNTIME_DIR=") + runtime);
    return env;
  }
  fs::path data() const { return home_ / "data/Quorbit"; }

  // Starts the back end and waits for its identity (and, the first time,
  // enrolls it); fails the test when it does not start.
  testing::AssertionResult start() {
    backend_.emplace(env());
    auto identity = backend_->next_event(30s);
    if (!identity || identity->value("event", "") != "identity")
      return testing::AssertionFailure()
             << "the back end did not start: " << (identity ? identity->dump() : "no event");
    const std::string id = identity->value("installation", "");
    if (id_.empty()) {
      id_ = id;
      auto binding = json::parse(test_support::read_file(data() / "Voice/device-binding.json"));
      service_->enroll(id_, binding.at("public_key_b64").get<std::string>());
    } else if (id != id_) {
      return testing::AssertionFailure() << "the device changed from " << id_ << " to " << id;
    }
    return testing::AssertionSuccess();
  }
  testing::AssertionResult start_ready() {
    if (auto started = start(); !started) return started;
    auto ready = backend_->wait_for(
        [](const json& e) { return e.value("event", "") == "state" && e.value("ready", false); },
        30s);
    return ready ? testing::AssertionSuccess() : testing::AssertionFailure() << "never ready";
  }

  // SIGKILL to the real back end after `delay`; then its wrappers end.
  void kill_after(std::chrono::microseconds delay) {
    std::this_thread::sleep_for(delay);
    // Early on, the wrappers may not have started it yet: then kill it as soon
    // as it is there.
    auto pid = test_support::backend_under(backend_->pid());
    for (int i = 0; !pid && i < 10000; ++i) {
      std::this_thread::sleep_for(1ms);
      pid = test_support::backend_under(backend_->pid());
    }
    ASSERT_TRUE(pid) << "the back end never started";
    ::kill(*pid, SIGKILL);
    EXPECT_TRUE(backend_->wait_exit(20s));
    backend_.reset();
  }

  std::chrono::microseconds random_delay(int max_ms) {
    return std::chrono::microseconds(
        std::uniform_int_distribution<int>(0, max_ms * 1000)(random_));
  }

  // Each round: start ready, `burst` of writes, a kill somewhere in it, and
  // the check of what was left.
  void run_rounds(const std::function<void(BackendProcess&)>& burst, int burst_ms,
                  const std::function<void()>& check) {
    for (int round = 0; round < rounds && !HasFatalFailure(); ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      ASSERT_TRUE(start_ready());
      burst(*backend_);
      kill_after(random_delay(burst_ms));
      int torn = 0;
      expect_complete_and_private(data(), &torn);
      torn_writes_ = torn;  // they stay: the count so far
      check();
    }
    RecordProperty("temporary_files_left_by_kills", torn_writes_);
    ASSERT_TRUE(start_ready()) << "no start after the last kill";
  }

  test_support::TempDir certs_, home_;
  std::optional<test_support::SignalingService> service_;
  std::optional<BackendProcess> backend_;
  std::string id_;
  int torn_writes_ = 0;
  std::mt19937 random_{std::random_device{}()};
};

TEST_F(CrashConsistency, TheIdentityMadeOnFirstStartIsWholeOrNotThereAtAll) {
  // The first start makes the installation id, the key in the keyring and
  // the binding, in about the first half second: kill it anywhere in there.
  for (int round = 0; round < rounds && !HasFatalFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    test_support::TempDir home;
    auto env = test_support::backend_env(home.path());
    backend_.emplace(env);
    kill_after(random_delay(700));
    expect_complete_and_private(home / "data/Quorbit");

    BackendProcess again(env);
    auto identity = again.next_event(30s);
    ASSERT_TRUE(identity);
    ASSERT_EQ(identity->value("event", ""), "identity") << *identity;
    const std::string id = identity->value("installation", "");
    again.send(R"({"action":"quit"})");
    ASSERT_TRUE(again.wait_exit(20s));
    // The binding now names this id, and a third start is the same device.
    auto binding = json::parse(test_support::read_file(home / "data/Quorbit/Voice/device-binding.json"));
    EXPECT_EQ(binding.value("installation_id", ""), id);
    BackendProcess third(env);
    auto same = third.next_event(30s);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->value("installation", ""), id) << *same;
  }
}

TEST_F(CrashConsistency, RingSettingsAreTheOldOrANewChoice) {
  test_support::PipeWireDevices devices;
  devices.sinks = {{"speaker-a", "Speaker A"}, {"speaker-b", "Speaker B"}};
  test_support::PipeWireSession session(devices);
  ASSERT_EQ(session.failure(), "");
  int volume = 0;
  std::set<std::pair<std::string, int>> sent;
  run_rounds(
      [&](BackendProcess& backend) {
        for (int i = 0; i < 20; ++i) {
          volume = (volume + 7) % 101;
          const std::string id = i % 2 ? "speaker-a" : "speaker-b";
          sent.insert({id, volume});
          backend.send(json{{"action", "save_ringer"}, {"id", id}, {"volume", volume}}.dump());
        }
      },
      1500,
      [&] {
        const fs::path file = data() / "Voice/ring.json";
        if (!fs::exists(file)) return;  // killed before the first save
        const json ring = json::parse(test_support::read_file(file));
        const std::pair<std::string, int> saved{ring["output"].value("id", ""),
                                                ring.value("volume", -1)};
        EXPECT_TRUE(sent.contains(saved)) << "never asked for: " << ring;
      });
}

TEST_F(CrashConsistency, InvitationsAreAWholeListInOrder) {
  int label = 0;
  run_rounds(
      [&](BackendProcess& backend) {
        for (int i = 0; i < 10; ++i)
          backend.send(json{{"action", "create"}, {"label", "L" + std::to_string(++label)},
                            {"name", "Ann"}}
                           .dump());
      },
      1500,
      [&] {
        const fs::path file = data() / "Voice/ubuntu-invitations.json";
        if (!fs::exists(file)) return;
        const json list = json::parse(test_support::read_file(file));
        ASSERT_TRUE(list.is_array()) << list;
        int previous = 0;
        for (const auto& record : list) {
          ASSERT_TRUE(record.contains("invitation_id") && record.contains("expires")) << record;
          const int n = std::stoi(record.value("label", "L0").substr(1));
          EXPECT_GT(n, previous) << list;
          previous = n;
        }
      });
}

TEST_F(CrashConsistency, ContactsAreTheOldOrTheNewList) {
  // Enrolled first: the service's control channel is the churn's alone below.
  ASSERT_TRUE(start_ready());
  kill_after(0us);
  // Every poll brings another contact list (list n holds n % 3 + 1
  // contacts, each named "n/i"), so the cache is rewritten after each one.
  std::atomic<bool> churning{true};
  std::thread churn([&] {
    for (int n = 0; churning; ++n) {
      json contacts = json::array();
      for (int i = 0; i <= n % 3; ++i)
        contacts.push_back({{"peer", "install-00000000-0000-4000-8000-00000000000" + std::to_string(i)},
                            {"name", std::to_string(n) + "/" + std::to_string(i)}});
      // Replaced in one step: a poll in between would get the service's own,
      // empty, list.
      service_->misbehave(json{{"route", "/v2/poll"}, {"status", 200}, {"times", 0}, {"replace", true},
                               {"body", json{{"calls", json::array()}, {"contacts", contacts}}.dump()}});
      std::this_thread::sleep_for(300ms);
    }
  });
  run_rounds([](BackendProcess&) {}, 3000, [&] {
    const fs::path file = data() / "Voice/paired-contacts.json";
    if (!fs::exists(file)) return;
    const json cache = json::parse(test_support::read_file(file));
    EXPECT_EQ(cache.value("owner", ""), id_);
    const json& contacts = cache["contacts"];
    ASSERT_TRUE(contacts.is_array() && !contacts.empty()) << cache;
    // One list as served, not a mix of two.
    const std::string first = contacts[0].value("name", "");
    const int n = std::stoi(first.substr(0, first.find('/')));
    EXPECT_EQ(contacts.size(), static_cast<std::size_t>(n % 3 + 1)) << cache;
    for (std::size_t i = 0; i < contacts.size(); ++i)
      EXPECT_EQ(contacts[i].value("name", ""), std::to_string(n) + "/" + std::to_string(i)) << cache;
  });
  churning = false;
  churn.join();
}

}  // namespace
