#error "the image library's headers must not need SDL2/SDL.h"
