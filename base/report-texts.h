// The fixed texts of the report on standard output.
#pragma once

// Byte-exact: kelmo(1) documents every one of them and scripts match them,
// so a change here is a change of the report, typos included.

// The settings file, looked for in the executable's directory.
inline constexpr char kSettingsFileName[] = "kelmo.config.json";

// -wc and -debug: this line, then the document as JsonCpp writes it.
// "Configruation" is misspelt on purpose: scripts look for it so.
inline constexpr char kConfigHeading[] = "Configruation File:";

// -debug, when the settings file cannot be used; the directory follows.
// It names "cfg_file.json", not the file it looked for, on purpose.
inline constexpr char kSettingsFileUnusable[] =
    "failed to find/read cfg_file.json file in path: ";

// -debug, when the settings file's text does not parse.
inline constexpr char kSettingsFileMalformed[] =
    "Exception occurred while parsing json file";

// Monitor_<n>:<width>x<height>, one line per monitor, numbered from 1.
inline constexpr char kMonitorLabel[] = "Monitor_";
// VirtualDesktop:<width>x<height>
inline constexpr char kVirtualDesktopLabel[] = "VirtualDesktop:";
// AspectRatio:<width>:<height>, in lowest terms.
inline constexpr char kAspectRatioLabel[] = "AspectRatio:";
// Proposal:<width>x<height>, the last line, without a line end.
inline constexpr char kProposalLabel[] = "Proposal:";
