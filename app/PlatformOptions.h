#pragma once

// What the window asks of Qt's platform before the application starts.
namespace PlatformOptions {

// Under Wine, Qt's native (GDI) font engine draws no text in line edits
// (labels and buttons are drawn), so a field looks blank though it holds its
// text: the NTP host, what the user types. There the windows platform is
// asked for the FreeType engine that Qt carries, unless the platform was
// chosen with options of its own; on Windows itself nothing changes. Call
// before the application object exists, with main()'s arguments.
void chooseFontEngine(int argc, char *argv[]);

} // namespace PlatformOptions
