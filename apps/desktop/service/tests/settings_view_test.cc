/*
 * Checks the JSON that a settings view turns into, from AppSettings through build_settings_view to
 * settings_view_json. The storage policy is split into a mode name and a byte count that is null
 * unless the policy is fixed. Paths must come out as valid UTF-8 text even when their bytes are
 * not.
 */
#include "tidewell/service/settings_view.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "record_json.h"
#include "tidewell/common/path_bytes.h"

namespace tidewell::service {
namespace {

TEST(SettingsView, FixedPolicyCarriesItsBytes) {
  AppSettings settings;
  settings.onboarding_complete = true;
  // The second path holds a two-byte character, quotes and a backslash: the dump keeps the
  // character as it is and escapes the other two.
  settings.protected_roots = {"/home/u/Docs", path_from_bytes("/home/u/caf\xC3\xA9 \"q\" \\x")};
  settings.exclusions = {"/home/u/Docs/tmp"};
  settings.storage_policy = StoragePolicy::fixed(1073741824);
  settings.launch_at_login = true;
  // Set although the expected JSON has no such key: the view leaves the paused state out.
  settings.protection_paused = true;
  // Comparing the dumped string fixes the order of the keys as well as their values.
  EXPECT_EQ(settings_view_json(build_settings_view(settings)).dump(),
            "{\"onboarding_complete\":true,"
            "\"protected_roots\":[\"/home/u/Docs\",\"/home/u/caf\xC3\xA9 \\\"q\\\" \\\\x\"],"
            "\"exclusions\":[\"/home/u/Docs/tmp\"],"
            "\"storage_mode\":\"fixed\",\"custom_quota_bytes\":1073741824,"
            "\"launch_at_login\":true}");
}

TEST(SettingsView, OtherPoliciesSendNullBytes) {
  // A fixed policy of 0 bytes must send 0, not null, so a zero quota stays distinct from having
  // none.
  const std::pair<StoragePolicy, const char*> cases[] = {
      {StoragePolicy::automatic(),
       R"({"onboarding_complete":false,"protected_roots":[],"exclusions":[],)"
       R"("storage_mode":"automatic","custom_quota_bytes":null,"launch_at_login":false})"},
      {StoragePolicy::unbounded(),
       R"({"onboarding_complete":false,"protected_roots":[],"exclusions":[],)"
       R"("storage_mode":"unbounded","custom_quota_bytes":null,"launch_at_login":false})"},
      {StoragePolicy::fixed(0),
       R"({"onboarding_complete":false,"protected_roots":[],"exclusions":[],)"
       R"("storage_mode":"fixed","custom_quota_bytes":0,"launch_at_login":false})"},
  };
  for (const auto& [policy, json] : cases) {
    AppSettings settings;
    settings.storage_policy = policy;
    EXPECT_EQ(settings_view_json(build_settings_view(settings)).dump(), json);
  }
}

TEST(SettingsView, PathsThatAreNotUnicodeShowReplacementCharacters) {
  AppSettings settings;
  // On Windows the bytes become the names U+FFFD already: no name holds them.
  settings.protected_roots = {path_from_bytes("/home/u/bad\xFF"
                                              "name"),
                              path_from_bytes("/home/u/cut\xE2\x82")};
  // The strings are checked in the view itself, before any JSON exists, so the replacement must
  // already have happened by then.
  const SettingsView view = build_settings_view(settings);
  EXPECT_EQ(view.protected_roots[0], "/home/u/bad\xEF\xBF\xBDname");
#ifdef _WIN32
  // Each byte of the cut sequence became a name's U+FFFD.
  EXPECT_EQ(view.protected_roots[1], "/home/u/cut\xEF\xBF\xBD\xEF\xBF\xBD");
#else
  // E2 82 begins a three-byte sequence whose last byte is missing; the pair becomes one U+FFFD (EF
  // BF BD), not one for each byte.
  EXPECT_EQ(view.protected_roots[1], "/home/u/cut\xEF\xBF\xBD");
#endif
  // Dumping must not throw now that the text is valid.
  EXPECT_NO_THROW((void)settings_view_json(view).dump());
}

}  // namespace
}  // namespace tidewell::service
