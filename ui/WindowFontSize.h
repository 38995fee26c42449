// The pixel size of the windows' font, for the start-up's font work ahead of
// Qt as well as for the font itself.
#pragma once

namespace vm {

inline constexpr int kWindowFontPixels = 11;

} // namespace vm
