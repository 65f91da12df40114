// A test hook: typing given in the environment, set into the windows' boxes as an assistive tool
// sets it, so that a test can drive the real program from outside.
#pragma once

namespace app {

// Where TORVALE_TYPE is set (lines "WINDOW/BOX=TEXT", WINDOW being Form1, frmInput or frmVehicles
// and BOX a box's object name), opens those windows once the event loop runs, sets each box's
// text through its accessible interface, and prints "typed" on stdout. Otherwise does nothing.
void typeWhenAsked();

} // namespace app
