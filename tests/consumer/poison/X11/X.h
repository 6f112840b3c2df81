#error "the image library's headers must not need X11/X.h"
