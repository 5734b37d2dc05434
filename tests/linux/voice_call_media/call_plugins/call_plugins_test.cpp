#include "voice_call/media/call_plugins.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "linux/voice_call_media/peer_harness.hpp"
#include "support/scoped_env.hpp"
#include "support/stun_server.hpp"
#include "support/temp_dir.hpp"
#include "voice_call/media/stack_warmup.hpp"

namespace voice_call {
namespace {

bool connected(const media_test::TestPeer& peer) {
  return peer.handler.state() == PeerState::Connected;
}

// Every test of this executable starts GStreamer restricted, before anything
// else in the process touches it, with a cache directory of its own to show
// that nothing is written into the user's.
class CallPlugins : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cache_ = new test_support::TempDir;
    env_ = new test_support::ScopedEnv;
    env_->set("XDG_CACHE_HOME", cache_->path().string());
    use_call_plugins_only();
  }
  static void TearDownTestSuite() {
    delete env_;
    delete cache_;
  }
  static test_support::TempDir* cache_;
  static test_support::ScopedEnv* env_;
};

test_support::TempDir* CallPlugins::cache_ = nullptr;
test_support::ScopedEnv* CallPlugins::env_ = nullptr;

TEST_F(CallPlugins, TheProcessKnowsTheCallsPluginsAloneAndWritesNoRegistry) {
  auto warmup = StackWarmup::start();
  EXPECT_NE(warmup.wait().find("-----BEGIN CERTIFICATE-----"), std::string::npos);

  std::set<std::string> loaded;
  GList* plugins = gst_registry_get_plugin_list(gst_registry_get());
  for (GList* p = plugins; p != nullptr; p = p->next)
    loaded.insert(gst_plugin_get_name(GST_PLUGIN(p->data)));
  gst_plugin_list_free(plugins);
  std::set<std::string> expected(call_plugin_names.begin(), call_plugin_names.end());
  expected.insert("staticelements");  // GStreamer's own bin and pipeline, always there
  EXPECT_EQ(loaded, expected);
  // Installed on every machine that has the call's plugins, but not one of them.
  EXPECT_EQ(gst_element_factory_find("audiotestsrc"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(cache_->path() / "gstreamer-1.0"));
}

TEST_F(CallPlugins, ACallConnectsAndCarriesAudioBothWaysOnThemAlone) {
  test_support::StunServer stun;
  platform::Runtime runtime{2};
  const PeerConfiguration config = make_configuration(stun.host(), stun.port());
  media_test::TestPeer caller(runtime, config), callee(runtime, config);
  auto negotiated = runtime.block_on(media_test::negotiate(caller, callee));
  ASSERT_TRUE(negotiated) << negotiated.message();
  ASSERT_TRUE(media_test::eventually([&] { return connected(caller) && connected(callee); }));

  media_test::MediaSide caller_media(runtime, caller, 440), callee_media(runtime, callee, 1000);
  caller_media.listen();
  callee_media.listen();
  EXPECT_TRUE(media_test::eventually([&] {
    return caller_media.counts().received >= 25 && callee_media.counts().received >= 25;
  }));
  EXPECT_TRUE(caller_media.errors().empty());
  EXPECT_TRUE(callee_media.errors().empty());
}

}  // namespace
}  // namespace voice_call
