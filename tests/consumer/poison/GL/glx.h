#error "the image library's headers must not need GL/glx.h"
