#include "voice_call/media/call_plugins.hpp"

#include <dlfcn.h>
#include <gst/gst.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>

namespace voice_call {

namespace {

std::atomic<bool> restricted{false};

// Debian installs the plugins beside libgstreamer, in gstreamer-1.0/.
std::filesystem::path plugin_directory() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&gst_init), &info) == 0 || info.dli_fname == nullptr)
    return {};
  return std::filesystem::path(info.dli_fname).parent_path() / "gstreamer-1.0";
}

}  // namespace

void use_call_plugins_only() {
  ::setenv("GST_REGISTRY_DISABLE", "yes", 1);
  restricted.store(true);
}

void load_call_plugins_if_restricted() {
  if (!restricted.load()) return;
  const auto directory = plugin_directory();
  for (const char* name : call_plugin_names) {
    const auto file = directory / (std::string("libgst") + name + ".so");
    GError* error = nullptr;
    // A plugin that cannot be loaded leaves its elements missing, and the
    // first connection says which one.
    if (GstPlugin* plugin = gst_plugin_load_file(file.c_str(), &error)) gst_object_unref(plugin);
    g_clear_error(&error);
  }
}

}  // namespace voice_call
