#pragma once
// Occlusion culling of scene cells and entities: a query box drawn against
// the depth of what was rendered before tells how many of its samples
// passed; too few, and whatever the box stands for is hidden.

// 1: occlusion tests and query passes of cells and entities are on (the
// engine start-up switches them on); 0 switches them off.
extern int OcclusionCullingMode;

// A query box that passes fewer samples than this is hidden behind other
// geometry.
constexpr int kVisibleSamples = 4;
