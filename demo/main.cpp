// The demo: a first-person walk through one scene.
#include "Demo.h"

int main(int argc, char** argv) { return RunDemo(argc, argv); }
