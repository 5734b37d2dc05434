#include "voice_call/media/gst_handles.hpp"

#include <dlfcn.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "voice_call/media/stack_warmup.hpp"

namespace voice_call {

namespace {

std::atomic<bool> call_plugins_only{false};

// Debian installs the plugins beside libgstreamer, in gstreamer-1.0/.
std::filesystem::path plugin_directory() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&gst_init), &info) == 0 || info.dli_fname == nullptr)
    return {};
  return std::filesystem::path(info.dli_fname).parent_path() / "gstreamer-1.0";
}

void load_call_plugins() {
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

}  // namespace

void use_call_plugins_only() {
  ::setenv("GST_REGISTRY_DISABLE", "yes", 1);
  call_plugins_only.store(true);
}

namespace gst {

void ensure_initialized() {
  static std::once_flag once;
  std::call_once(once, [] {
    gst_init(nullptr, nullptr);
    if (call_plugins_only.load()) load_call_plugins();
  });
}

}  // namespace gst

}  // namespace voice_call
