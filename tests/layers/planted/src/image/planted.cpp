// A file of the image layer that reaches upward; the layer check must name both faults
// and leave the allowed include alone.
#include "core/vector3.h"
#include "renderer/texture.h"
#include <GL/gl.h>
