// The per-pixel lighting pass: for each spotlight, every quad at least partly in
// front of it drawn with four units (attenuation volume DOT3 normal map, times the
// light's colour, the spot pattern and the front mask), the second light screen-
// blended over the first. Marks each quad it draws as lit for the ambient pass.
#pragma once

#include "core/ptr_array.h"
#include "scene/room.h"
#include "scene/spotlight.h"

// True when at least one corner lies strictly on the side the light shines to;
// a corner on the light's plane does not count.
bool quad_in_front(const Quad& quad, const SpotLight& light);

// Unit-0 coordinate of a corner: 0.5 plus the light vector, scaled by 0.5 / range,
// in the quad's tangent frame (sTangent, tTangent, normal).
Vector3 light_vector_coord(const Quad& quad, const Vector3& corner, const SpotLight& light);

// Draws one light's quads (its texture matrices must be loaded already).
void light_quads(Renderer& renderer, const SpotLight& light, PtrArray<Quad>& quads);

// The whole pass: for each light in turn its texture matrices, then its quads.
// Needs texture generation on units 2 and 3 (setup_light_texgen) and the camera's
// modelview matrix loaded.
void lighting_pass(Renderer& renderer, const SpotLight* lights, int lightCount,
                   PtrArray<Quad>& quads);
