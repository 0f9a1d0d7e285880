#pragma once

// Fills in every entry of the tables through which a lower layer reaches
// what a layer above it defines: the entity layer's (bodies, terrain
// heights, cameras, query and box drawing, meshes, sounds), the mesh
// layer's (lights), the camera and light passes' (terrain sectors, mesh
// layers, grounds) and the shaders' built-in uniforms (the camera being
// rendered, the active lights' matrices). Each entry names what it calls; an entry reached with no
// object of its kind in hand behaves as before such an object was made (a
// body entry calls the physics library as bound, a query entry raises the
// renderer's missing start-up error until the renderer start-up has made the
// query shader and cube). InitEngine runs it first; running it again changes
// nothing.
void FillHookTables();
