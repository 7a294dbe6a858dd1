#pragma once
// A small GTK window of known controls for the tests of the window host and
// the input guard. A test binary calls run_fixture_window_if_asked() while
// it starts; started again with CVN_FIXTURE_WINDOW=<title> in its
// environment, it shows the window instead of running tests and exits when
// its standard input closes.
//
// It writes one line per event on standard output: "ready <xid> <pid>",
// "clicked <id>", "toggled <id> <0|1>", "text <id> <text>",
// "scrolled <value>", "expanded <id> <0|1>", "key <keysym name>[ ctrl]
// [ shift][ alt][ super]" for every key press, and from its drawing pad
// "pad press|release <x> <y> <button> <server ms>[ modifiers]" and "pad move <x> <y>"
// while a button is down (screen coordinates). Lines it reads: "minimize"
// (unmaps the window and marks it iconic, as a window manager does) and
// "where <id>" (press, name, list, pad), answered "where <id> <x> <y> <w>
// <h>" on the screen.
// CVN_FIXTURE_DEPTH=<n> adds a button named "Deep button" n boxes deep.
namespace cvn::os {

// Returns false at once unless asked; when asked it never returns.
bool run_fixture_window_if_asked();

}  // namespace cvn::os
