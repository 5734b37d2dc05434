/*
 * Checks how the ringer settings are located, read and written as JSON below the data home. Each
 * test gets its own fixture object and so an empty data directory, into which it writes a file or
 * from which it reads back what save_ring_settings stored. A missing file gives defaults, while a
 * file that exists but cannot be read or accepted is an error with an exact text. Saving applies
 * the same limit of 100 to the volume as loading does.
 */
#include "voice_audio/ring_settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using voice_audio::Endpoint;
using voice_audio::RingSettings;

class RingSettingsFile : public testing::Test {
 protected:
  // Set before the test body runs; a test that needs another data home overrides the value through
  // the same env_.
  RingSettingsFile() { env_.set("XDG_DATA_HOME", data_.path().string()); }
  fs::path file() const { return data_ / "Quorbit/Voice/ring.json"; }
  void write(const std::string& text) { test_support::write_file(file(), text, 0600); }

  test_support::TempDir data_;
  test_support::ScopedEnv env_;
};

TEST_F(RingSettingsFile, LivesInTheVoiceDirectoryOfTheDataHome) {
  auto path = voice_audio::ring_path();
  ASSERT_TRUE(path.ok()) << path.message();
  EXPECT_EQ(*path, file());
  EXPECT_FALSE(fs::exists(data_ / "Quorbit")) << "locating the file creates nothing";
}

TEST_F(RingSettingsFile, WithoutAFileTheDefaultsApply) {
  auto loaded = voice_audio::load_ring_settings();
  ASSERT_TRUE(loaded.ok()) << loaded.message();
  // A missing file counts as success: no chosen output, and a volume of 70.
  EXPECT_EQ(*loaded, (RingSettings{std::nullopt, 70}));
}

TEST_F(RingSettingsFile, LoadsWhatTheReaderAccepts) {
  struct Case {
    const char* text;
    RingSettings expected;
  };
  // The output may be left out, which means the same as null. The order of the fields does not
  // matter, and unknown ones are ignored both at the top level and inside the device.
  const Case cases[] = {
      {R"({"output":null,"volume":70})", {std::nullopt, 70}},
      {R"({"volume":0})", {std::nullopt, 0}},
      {R"({"output":{"id":"alsa_output.usb","name":"USB Headset"},"volume":100})",
       {Endpoint{"alsa_output.usb", "USB Headset"}, 100}},
      {R"({"volume":35,"output":{"name":"N","id":"i","extra":1},"other":true})",
       {Endpoint{"i", "N"}, 35}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write(c.text);
    auto loaded = voice_audio::load_ring_settings();
    ASSERT_TRUE(loaded.ok()) << loaded.message();
    EXPECT_EQ(*loaded, c.expected);
  }
}

TEST_F(RingSettingsFile, RefusesWhatTheReaderRejects) {
  // The reader's own range is wider than the ringer's. 101 and 255 pass this first check and fail
  // the later limit of 100, whereas 256 already fails here and is quoted at the end of the
  // message.
  const std::string volume_range = "Ring settings field \"volume\" must be an integer from 0 to 255, not ";
  struct Case {
    const char* text;
    std::string message;
  };
  // A number written with a fraction or an exponent is refused even when it is whole: 1e2 is read
  // as a floating-point value and reported as 100.0. A null volume gives the range message, an
  // absent one the "missing" message. The truncated object is 12 characters long, so its error is
  // reported at column 13.
  const Case cases[] = {
      // Readable, but more than the ringer allows.
      {R"({"volume":101})", "Invalid ringer volume"},
      {R"({"volume":255})", "Invalid ringer volume"},
      // Not a volume the reader takes at all.
      {R"({"volume":256})", volume_range + "256"},
      {R"({"volume":-1})", volume_range + "-1"},
      {R"({"volume":1.5})", volume_range + "1.5"},
      {R"({"volume":1e2})", volume_range + "100.0"},
      {R"({"volume":"70"})", volume_range + "\"70\""},
      {R"({"volume":null})", volume_range + "null"},
      {R"({"output":null})", "Ring settings field \"volume\" is missing"},
      {R"({"output":"speakers","volume":70})", "A device must be a JSON object"},
      {R"({"output":{"id":"i"},"volume":70})", "Device field \"name\" is missing"},
      {R"({"output":{"id":7,"name":"N"},"volume":70})", "Device field \"id\" must be a string"},
      {R"([70])", "Ring settings must be a JSON object"},
      // Found by fuzzing: an overflowing number once escaped the reader.
      {R"({"volume":1e999})", "number overflow parsing '1e999'"},
      {R"({"volume":70)",
       "parse error at line 1, column 13: syntax error while parsing object - unexpected end of "
       "input; expected '}'"},
      {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
           "input; expected '[', '{', or a literal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write(c.text);
    auto loaded = voice_audio::load_ring_settings();
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.message(), c.message);
  }
}

TEST_F(RingSettingsFile, AnUnreadableFileGivesTheSystemText) {
  // The path exists, so the defaults for a missing file must not apply, and the failed read has to
  // be reported.
  fs::create_directories(file());  // a directory where the file should be
  auto loaded = voice_audio::load_ring_settings();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.message(), "Is a directory");
}

TEST_F(RingSettingsFile, IsWrittenPrettyWithoutAFinalLineFeed) {
  struct Case {
    RingSettings settings;
    std::string text;
  };
  const std::vector<Case> cases = {
      {RingSettings{std::nullopt, 70}, "{\n  \"output\": null,\n  \"volume\": 70\n}"},
      {RingSettings{Endpoint{"alsa_output.usb", "Kopfh\xC3\xB6rer \"Pro\""}, 0},
       "{\n  \"output\": {\n    \"id\": \"alsa_output.usb\",\n    \"name\": \"Kopfh\xC3\xB6rer "
       "\\\"Pro\\\"\"\n  },\n  \"volume\": 0\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto saved = voice_audio::save_ring_settings(c.settings);
    ASSERT_TRUE(saved.ok()) << saved.message();
    EXPECT_EQ(test_support::read_file(file()), c.text);
    struct stat st;
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    // The mask leaves only the permission bits. The second case saves over the file of the first,
    // so the mode is checked for a new file and for an existing one.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Loading the saved file must give back equal settings, including a volume of 0.
    auto loaded = voice_audio::load_ring_settings();
    ASSERT_TRUE(loaded.ok()) << loaded.message();
    EXPECT_EQ(*loaded, c.settings);
  }
}

TEST_F(RingSettingsFile, AVolumeAbove100IsNeverSaved) {
  write(R"({"output":null,"volume":40})");
  auto saved = voice_audio::save_ring_settings({std::nullopt, 101});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.message(), "Invalid ringer volume");
  // The old text has to survive byte for byte, so the volume must be refused before the file is
  // touched.
  EXPECT_EQ(test_support::read_file(file()), R"({"output":null,"volume":40})");
}

TEST_F(RingSettingsFile, WithoutADataDirectoryNothingIsReadOrWritten) {
  // Replaces the absolute path set by the constructor; a relative data home is refused by both
  // loading and saving.
  env_.set("XDG_DATA_HOME", "relative/data");
  auto loaded = voice_audio::load_ring_settings();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.message(), "Data path must be absolute");
  auto saved = voice_audio::save_ring_settings({});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.message(), "Data path must be absolute");
}

TEST_F(RingSettingsFile, AWriteFailureIsReported) {
  // The Voice directory cannot be created where a file is in the way.
  test_support::write_file(data_ / "Quorbit/Voice", "not a directory");
  // Default settings are valid in themselves, so the error that comes back is the one from
  // creating the directory.
  auto saved = voice_audio::save_ring_settings({});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.message(), "Not a directory");
}

}  // namespace
