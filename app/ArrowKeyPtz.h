#pragma once

// The PTZ command an arrow key sends in full screen (Qt key code in), or -1 for any other key.
// A picture drawn turned a quarter turn turns the arrows with it; an upright one keeps them as
// they point.
int ArrowKeyPtz(int key, bool bTurned);
