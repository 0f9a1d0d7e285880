#pragma once

// The body of the renderer start-up (TWorld::initRender runs it once per
// process): logs the device, checks GLSL 1.20, sets the default GL state,
// detects instancing and shader model 4, makes the instancing buffer, loads
// the query shader and the cube surface, and makes the back buffer current.
// false when the device lacks GLSL 1.20 (nothing after the check is done).
// Separate so that tests can replay it against other drivers.
bool RunRendererStartup();
