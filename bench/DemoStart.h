#pragma once
// The demo started as its program body starts it, at 640 x 480, for the
// benches that time its drawing (needs a display: run under xvfb-run, from
// the build's bin folder, where the demo's assets are generated).
#include "Demo.h"
#include "Player.h"

// The demo, started on first use; then some frames for the player to settle
// on the ground and every shader and texture to be made.
inline TDemo& StartedDemo() {
  static TDemo* demo = [] {
    static char name[] = "demo";
    static char size[] = "+screenres";
    static char value[] = "640x480";
    static char* argv[] = {name, size, value, nullptr};
    DemoModuleStartup(3, argv);
    auto* d = new TDemo;
    d->StartUp();
    for (int i = 0; i < 20; ++i) d->Frame();
    return d;
  }();
  return *demo;
}
