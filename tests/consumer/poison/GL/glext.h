#error "the image library's headers must not need GL/glext.h"
