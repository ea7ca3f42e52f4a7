#pragma once

// The board's four files, by the names kestiv opens them with and the
// nightly job stages them under: the one list both programs use.

inline constexpr char kConfigurationName[] = "KESTIV.CFG";
inline constexpr char kActivityLogName[] = "ACTIVITY.LOG";
inline constexpr char kPlainBulletinName[] = "KESTIV.BBS";
inline constexpr char kColourBulletinName[] = "KESTIV.SCR";
