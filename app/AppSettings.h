#pragma once
// The names of the application's settings store. Every QSettings of the app
// opens QSettings(kSettingsOrganization, kSettingsApplication) by name, so the
// keys land in the same file whatever the running program calls itself
// (tests, the CLI).

inline constexpr const char* kSettingsOrganization = "Velmora";
inline constexpr const char* kSettingsApplication = "Velmora";

// Megabytes one picture's full-image run may need before opening refuses the
// picture; absent or 0: half the physical memory.
inline constexpr const char* kMaxMemorySettingKey = "MaxMemoryMB";

// A debug setting: true sends the denoising runs' log (engine steps and
// timings) to the application's debug output (qDebug); absent or false drops it.
inline constexpr const char* kRunLogSettingKey = "Debug/RunLog";
