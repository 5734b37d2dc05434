/*
 * Runs the create, preview and accept handlers against an in-process signaling service, with real
 * files under a state root made for each test. A test sets `service_.answer`, calls a handler
 * through `run` or `run_line`, then checks the returned status, the recorded requests, the
 * captured events and what lies in the Voice directory. Together the tests fix the order inside a
 * handler: the View is checked first, then one request is sent, then the answer is stored, and the
 * reply event comes last. A failure at one step must therefore leave no trace of the later ones.
 */
#include "pairing/request.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pairing/contacts_cache.hpp"
#include "pairing/invitations.hpp"
#include "state_root_fixture.hpp"
#include "support/event_capture.hpp"

namespace {

namespace fs = std::filesystem;
using pairing::ContactMap;
using pairing_test::contact;
using pairing_test::contact_list;
using pairing_test::inode_of;
using pairing_test::own_id;
using platform::json;
using test_support::read_file;
using test_support::write_file;
using Lines = std::vector<std::string>;

using Handler = platform::Status (*)(const json&, voice_call::View&, const std::string&,
                                     const pairing::Request&);

struct Action {
  const char* name;
  Handler handler;
};

// Rules that hold for all three handlers are tested by looping over this table; the name doubles
// as the command's `action` member and as the trace label.
const std::vector<Action> actions = {
    {"create", &pairing::create}, {"preview", &pairing::preview}, {"accept", &pairing::accept}};

// The signaling service as the handlers see it: records each request and
// answers with `answer`.
struct FakeService {
  // The body is kept as text so that a test can compare it exactly, including that no extra member
  // such as `label` was sent.
  struct Sent {
    std::string route;
    std::string body;  // compact text
  };
  // Holds either a JSON answer or an error, so one member serves both successful and failed
  // requests.
  platform::Result<json> answer = json::object();
  std::vector<Sent> sent;

  // The returned function captures `this`, so it must not outlive the service. It records the
  // request before answering, which means that failed requests are counted too.
  pairing::Request request() {
    return [this](const std::string& route, const json& body) -> platform::Result<json> {
      sent.push_back({route, platform::to_text(body)});
      return answer;
    };
  }
};

class PairingRequests : public pairing_test::StateRoot {
 protected:
  void SetUp() override {
    StateRoot::SetUp();
    // The base must have set XDG_DATA_HOME first. A ready and idle View is the one state the
    // handlers accept, so tests about other rules need no setup of their own.
    set_view(/*ready=*/true, /*active=*/false, /*incoming=*/false);
  }

  // Writes all three flags in one update, so nothing is left over from the previous case of a
  // loop.
  void set_view(bool ready, bool active, bool incoming) {
    view_.update([&](voice_call::ViewFields& f) {
      f.ready = ready;
      f.active = active;
      f.incoming = incoming;
    });
  }

  // Each call builds a new request function over the same `service_`, so `sent` grows across runs
  // until a test clears it.
  platform::Status run(Handler handler, const json& command) {
    return handler(command, view_, own_id, service_.request());
  }

  platform::Status run_line(Handler handler, const std::string& command_line) {
    return run(handler, json::parse(command_line));
  }

  // A missing Voice directory and an empty one both count as nothing stored. Existence is tested
  // first because `fs::is_empty` throws for a missing path.
  bool voice_has_files() const { return fs::exists(voice()) && !fs::is_empty(voice()); }

  test_support::EventCapture events_;
  voice_call::View view_;
  FakeService service_;
};

// The cases show that `label` stays on this device, that absent or non-string members are sent as
// empty strings, and that `preserve_pending` is sent as true even when the command says false.
TEST_F(PairingRequests, EachActionSendsItsRouteAndBodyAndRepliesWithTheWholeAnswer) {
  struct Case {
    const char* what;
    Handler handler;
    std::string command;
    std::string answer;
    std::string route;
    std::string body;
    std::string event;
  };
  // Expected texts have their keys in alphabetical order, unlike some of the inputs: an answer of
  // `invitation_id`, `expires`, `code` comes back as `code`, `expires`, `invitation_id`.
  const std::vector<Case> cases = {
      {"create with every member", &pairing::create,
       R"({"action":"create","name":"Ann","code":"c-1","peer":"p","label":"Work"})",
       R"({"invitation_id":"inv-1","expires":"2030-01-01T00:00:00Z","code":"K7Q"})",
       "/v2/pair/create", R"({"code":"c-1","name":"Ann","peer":"p","preserve_pending":true})",
       R"({"action":"create","event":"pair","result":{"code":"K7Q",)"
       R"("expires":"2030-01-01T00:00:00Z","invitation_id":"inv-1"}})"},
      {"create with only a label", &pairing::create, R"({"action":"create","label":"Work"})",
       R"({"invitation_id":"inv-2"})", "/v2/pair/create",
       R"({"code":"","name":"","peer":"","preserve_pending":true})",
       R"({"action":"create","event":"pair","result":{"invitation_id":"inv-2"}})"},
      {"preview; unread members and non-ASCII text passed on", &pairing::preview,
       R"({"action":"preview","code":"K7Q"})",
       R"({"valid":true,"ttl":3.5,"inviter":{"peer":"zed-2","name":"Zoë"},"n":[1,null]})",
       "/v2/pair/preview", R"({"code":"K7Q","name":"","peer":"","preserve_pending":true})",
       R"({"action":"preview","event":"pair","result":{"inviter":{"name":"Zoë","peer":"zed-2"},)"
       R"("n":[1,null],"ttl":3.5,"valid":true}})"},
      {"accept", &pairing::accept, R"({"action":"accept","name":"Bob","code":"K7Q","peer":"zed-2"})",
       R"({"status":"paired","contacts":[{"peer":"zed-2","name":"Zoë"}]})", "/v2/pair/accept",
       R"({"code":"K7Q","name":"Bob","peer":"zed-2","preserve_pending":true})",
       R"({"action":"accept","event":"pair","result":{"contacts":[{"name":"Zoë","peer":"zed-2"}],)"
       R"("status":"paired"}})"},
      {"members that are not strings count as empty", &pairing::preview,
       R"({"action":"preview","name":7,"code":null,"peer":["x"],"preserve_pending":false})", "{}",
       "/v2/pair/preview", R"({"code":"","name":"","peer":"","preserve_pending":true})",
       R"({"action":"preview","event":"pair","result":{}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Needed because the check below expects exactly one request for this case alone.
    service_.sent.clear();
    service_.answer = json::parse(c.answer);
    auto status = run_line(c.handler, c.command);
    ASSERT_TRUE(status.ok()) << status.message();
    ASSERT_EQ(service_.sent.size(), 1u);
    EXPECT_EQ(service_.sent[0].route, c.route);
    EXPECT_EQ(service_.sent[0].body, c.body);
    EXPECT_EQ(events_.take(), Lines{c.event});
  }
}

TEST_F(PairingRequests, RefusedBeforeAnyRequestUnlessReadyAndIdle) {
  struct Case {
    const char* what;
    bool ready, active, incoming;
  };
  // The first case fails on readiness alone; the other three are ready but have a call active,
  // incoming or both.
  const std::vector<Case> cases = {
      {"worker still starting", false, false, false},
      {"call or test running", true, true, false},
      {"incoming call ringing", true, false, true},
      {"answered call", true, true, true},
  };
  for (const Case& c : cases) {
    for (const Action& action : actions) {
      SCOPED_TRACE(std::string(c.what) + " / " + action.name);
      set_view(c.ready, c.active, c.incoming);
      // This answer has something to store for both accept and create, so a handler that went on
      // despite the refusal would leave files behind.
      service_.answer = json{{"contacts", {contact("a", "Ann")}}, {"invitation_id", "inv-1"}};
      auto status = run(action.handler, json{{"action", action.name}, {"label", "Work"}});
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.message(), pairing::pairing_refused_text);
      EXPECT_TRUE(service_.sent.empty());
      EXPECT_TRUE(events_.take().empty());
      EXPECT_FALSE(voice_has_files());
      // The check only reads the View.
      const auto fields = view_.snapshot();
      EXPECT_EQ(fields.ready, c.ready);
      EXPECT_EQ(fields.active, c.active);
      EXPECT_EQ(fields.incoming, c.incoming);
    }
  }
}

TEST_F(PairingRequests, TransportFailuresArePassedOnUnchangedAndNothingElseHappens) {
  // The empty string is included because a failure without text must still be a failure, not be
  // taken for success.
  const std::vector<std::string> failures = {"network_timeout", "server_rate_limit",
                                             "server_unavailable", "invite_expired", "",
                                             "Signaling response too large"};
  for (const std::string& failure : failures) {
    for (const Action& action : actions) {
      SCOPED_TRACE("\"" + failure + "\" / " + action.name);
      service_.sent.clear();
      service_.answer = platform::error(failure);
      auto status = run(action.handler, json{{"action", action.name}, {"label", "Work"}});
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.message(), failure);
      // Exactly one request means that the handler does not retry, not even after a timeout.
      EXPECT_EQ(service_.sent.size(), 1u);
      EXPECT_TRUE(events_.take().empty());
      EXPECT_FALSE(voice_has_files());
    }
  }
}

TEST_F(PairingRequests, AcceptStoresTheNewContactList) {
  // Seeds the cache with a contact that the answer lacks, so that replacing the list can be told
  // from merging into it.
  ASSERT_TRUE(pairing::sync(own_id, json{{"contacts", {contact("old", "Old")}}}).ok());
  service_.answer = json{{"contacts", {contact("zed-2", "Zoë"), contact("ann_1", "Ann")}}};
  auto status = run_line(&pairing::accept, R"({"action":"accept","code":"K7Q"})");
  ASSERT_TRUE(status.ok()) << status.message();
  auto names = pairing::names();
  ASSERT_TRUE(names.ok()) << names.message();
  // "old" is gone: the received list replaces the stored one as a whole.
  EXPECT_EQ(*names, (ContactMap{{"ann_1", "Ann"}, {"zed-2", "Zoë"}}));
  EXPECT_EQ(events_.take().size(), 1u);
}

TEST_F(PairingRequests, AcceptWithoutAContactListSucceedsAndLeavesTheCache) {
  ASSERT_TRUE(pairing::sync(own_id, json{{"contacts", {contact("old", "Old")}}}).ok());
  // A rewrite that swaps in a new file with the same contents would change the inode, which
  // comparing the text would not reveal.
  const ino_t inode = inode_of(cache_file());
  service_.answer = json{{"status", "already_paired"}};
  auto status = run_line(&pairing::accept, R"({"action":"accept","code":"K7Q"})");
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(inode_of(cache_file()), inode);
  EXPECT_EQ(events_.take(),
            Lines{R"({"action":"accept","event":"pair","result":{"status":"already_paired"}})"});
}

TEST_F(PairingRequests, AcceptWithAnInvalidListFailsWithoutReplyAndKeepsTheCache) {
  ASSERT_TRUE(pairing::sync(own_id, json{{"contacts", {contact("old", "Old")}}}).ok());
  // The exact bytes are kept, so even a rewrite that only changed the formatting would be noticed.
  const std::string before = read_file(cache_file());
  struct Case {
    const char* what;
    json contacts;
    std::string error;
  };
  // The braces around one or more `contact(...)` values build a JSON array, so the second case is
  // a list of one and only the last case is not a list.
  const std::vector<Case> cases = {
      {"201 contacts", contact_list(201), pairing::too_many_text},
      {"this device listed", {contact(own_id, "Me")}, pairing::invalid_contact_text},
      {"the same peer twice", {contact("a", "A"), contact("a", "B")}, pairing::duplicate_text},
      {"not a list", json::object(), pairing::invalid_response_text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service_.answer = json{{"contacts", c.contacts}, {"status", "paired"}};
    auto status = run_line(&pairing::accept, R"({"action":"accept","code":"K7Q"})");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.message(), c.error);
    // The service has already answered "paired", yet no reply goes out, because the list must be
    // accepted before the event is sent.
    EXPECT_TRUE(events_.take().empty());
    EXPECT_EQ(read_file(cache_file()), before);
  }
}

TEST_F(PairingRequests, PreviewStoresNothing) {
  // The answer and the command's label offer everything that accept or create would store, so an
  // empty Voice directory shows that preview ignores it.
  service_.answer = json{{"contacts", {contact("a", "Ann")}}, {"invitation_id", "inv-1"}};
  auto status = run_line(&pairing::preview, R"({"action":"preview","code":"K7Q","label":"Work"})");
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_FALSE(voice_has_files());
  EXPECT_EQ(events_.take().size(), 1u);
}

// The second call must append to the first record rather than overwrite it. A record holds only
// `expires`, `invitation_id` and `label`; the answer's `code` is not written to the file.
TEST_F(PairingRequests, CreateAppendsOneRecordPerInvitation) {
  service_.answer = json::parse(R"({"invitation_id":"inv-1","expires":"2030-01-01T00:00:00Z",
                                    "code":"K7Q"})");
  ASSERT_TRUE(run_line(&pairing::create, R"({"action":"create","label":"Work"})").ok());
  // Any JSON type is kept as received; what is missing is null.
  service_.answer = json{{"invitation_id", 7}};
  // The label comes from the command and must be a string, so this array is stored as "". The
  // number 7 comes from the answer and is kept as it is.
  ASSERT_TRUE(run_line(&pairing::create, R"({"action":"create","label":["not text"]})").ok());

  EXPECT_EQ(read_file(invitations_file()),
            R"([{"expires":"2030-01-01T00:00:00Z","invitation_id":"inv-1","label":"Work"},)"
            R"({"expires":null,"invitation_id":7,"label":""}])");
  EXPECT_EQ(pairing_test::mode_of(invitations_file()), 0600u);
  EXPECT_EQ(events_.take().size(), 2u);
}

// A full list loses one record for the one it gains; it is not trimmed to the limit. With a limit
// of 200, 199 records become 200, 200 stay 200, and 205 stay 205 with only "old-0" gone.
TEST_F(PairingRequests, AFullListDropsOnlyItsOldestRecord) {
  for (std::size_t stored : {199u, 200u, 205u}) {
    SCOPED_TRACE(stored);
    json list = json::array();
    for (std::size_t i = 0; i < stored; ++i) {
      list.push_back(
          json{{"expires", nullptr}, {"invitation_id", i}, {"label", "old-" + std::to_string(i)}});
    }
    write_file(invitations_file(), list.dump(), 0600);
    service_.answer = json{{"invitation_id", "new"}};
    ASSERT_TRUE(run_line(&pairing::create, R"({"action":"create","label":"new"})").ok());

    const json after = json::parse(read_file(invitations_file()));
    const bool full = stored >= pairing::max_invitations;
    ASSERT_EQ(after.size(), full ? stored : stored + 1);
    EXPECT_EQ(after.front()["label"], full ? "old-1" : "old-0");
    EXPECT_EQ(after.back(), (json{{"expires", nullptr}, {"invitation_id", "new"}, {"label", "new"}}));
    // Everything between is kept in order.
    EXPECT_EQ(after[after.size() - 2]["label"], "old-" + std::to_string(stored - 1));
  }
}

// The file is read only after the service has answered, so the request has been made even though
// create then fails. The unusable content is left as it was rather than replaced by a new list.
TEST_F(PairingRequests, AnUnusableInvitationFileFailsCreateAfterTheRequest) {
  struct Case {
    const char* what;
    std::string content;
    std::string error;
  };
  // The first two contents are valid JSON of the wrong type, the last two do not parse. For those
  // the expected text is taken from the parser itself, so it follows the library's wording.
  const std::vector<Case> cases = {
      {"an object", R"({"records":[]})", "type must be array, but is object"},
      {"a string", R"("[]")", "type must be array, but is string"},
      {"not JSON", "[{", pairing_test::parser_message_for("[{")},
      {"empty", "", pairing_test::parser_message_for("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(invitations_file(), c.content, 0600);
    service_.sent.clear();
    service_.answer = json{{"invitation_id", "inv-1"}};
    auto status = run_line(&pairing::create, R"({"action":"create","label":"Work"})");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.message(), c.error);
    EXPECT_EQ(service_.sent.size(), 1u);
    EXPECT_TRUE(events_.take().empty());
    EXPECT_EQ(read_file(invitations_file()), c.content);
  }
}

TEST_F(PairingRequests, InvitationFileReadAndWriteFailuresAreReported) {
  service_.answer = json{{"invitation_id", "inv-1"}};

  // Puts a directory where the file belongs, creating Voice on the way. Linux lets a directory be
  // opened for reading but fails the read itself, which gives the message below.
  fs::create_directories(invitations_file());
  auto unreadable = run_line(&pairing::create, R"({"action":"create"})");
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.message(), "Is a directory");
  EXPECT_TRUE(events_.take().empty());

  // A regular file where the Voice directory belongs: nothing to read, and
  // the new list cannot be written.
  fs::remove_all(voice());
  write_file(voice(), "", 0600);
  auto unwritable = run_line(&pairing::create, R"({"action":"create"})");
  ASSERT_FALSE(unwritable.ok());
  // Only the presence of a message is required here, not its wording.
  EXPECT_FALSE(unwritable.message().empty());
  EXPECT_TRUE(events_.take().empty());
  // The failed write must not have replaced the obstructing file with a directory.
  EXPECT_TRUE(fs::is_regular_file(voice()));
}

}  // namespace
