#pragma once

// Keyboard and mouse as the programs read them. Keys are numbered with the
// virtual-key codes the game code uses (Escape 27, Space 32, A-Z 65-90,
// digits 48-57, arrows 37-40, F1-F12 112-123, left/right Shift 160/161,
// left/right Control 162/163, left/right Alt 164/165; Shift, Control and
// Alt also answer to 16, 17 and 18 whichever side is held).
//
// The state changes only when the window's events are pumped: PollSystem
// does that, and Flip calls it after showing the frame. Tests and tools
// script the input through the Input... functions, which the event pump
// itself uses.

// Reads the window's pending events into the input state.
void PollSystem();

// 1 while the key is held.
int KeyDown(int key);
// How many times the key went down since the last KeyHit of that key (or
// FlushKeys); reading it starts the count again.
int KeyHit(int key);
// Forgets every held key and every hit.
void FlushKeys();

// The pointer's position in the window, in pixels from the top left.
int MouseX();
int MouseY();
// 1 while the button (1 left, 2 right, 3 middle) is held.
int MouseDown(int button);
// Presses of the button since its last MouseHit.
int MouseHit(int button);
// Puts the pointer at (x, y) in the window. A movement since the last event
// pump, which the program has not read, is kept on top of it.
void MoveMouse(int x, int y);
void HideMouse();
void ShowMouse();

// 1 while the window does not have the input focus (the program runs in the
// background).
int AppSuspended();
// 1 once the user asked the window to close; stays 1.
int AppTerminate();

// The state changes the event pump makes, open to tests and scripted input.
void InputKey(int key, bool down);
void InputMouseMove(int x, int y);
void InputMouseButton(int button, bool down);
void InputFocus(bool focused);
void InputTerminate();
// Back to the state at start: nothing held or hit, focused, not terminating.
void ResetInput();
