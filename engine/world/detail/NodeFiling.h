#pragma once

class TWorld;

// Files again, in the world's scene graph, every entity queued since the
// last filing (moved, shown, made), and lets the filed meshes collect their
// lights. The render's first step; a line pick runs it too, so that it finds
// every entity where it is now. Nothing when the world does not use its
// graph or nothing waits.
void FileQueuedNodes(TWorld& world);
