// The frame's passes after lighting: the ambient pass that multiplies the light by
// the base textures, the lamp bodies, the coronas and the frame-rate counter.
// RenderFrame runs them in this order; each requests its state through Renderer.
#pragma once

#include "core/ptr_array.h"
#include "scene/room.h"
#include "scene/spotlight.h"

// Fraction of the base texture an unlit surface shows.
constexpr float AMBIENT_LEVEL = 0.13f;

// Each quad with its base texture: base x 0.13 where no light fell, else blended
// as base x (light + 0.13). Clears every lit flag.
void ambient_pass(Renderer& renderer, PtrArray<Quad>& quads);

// Tube, flared mouth and back cap of each light's lamp, in plain white.
void draw_lamps(Renderer& renderer, TextureID lampTex, const SpotLight* lights, int lightCount);

// Additive camera-facing sprites, 40 x 40 units, without depth writes. Leaves
// depth writes off; the frame turns them back on before the swap.
void draw_coronas(Renderer& renderer, TextureID coronaTex, const SpotLight* lights,
                  int lightCount, const Vector3& right, const Vector3& up);

// The counter text "%d" of fps at (0.02, 0.02) in 0.03 cells, white over the
// frame with the depth test off.
void draw_fps_counter(Renderer& renderer, TextureID fontTex, int fps);
