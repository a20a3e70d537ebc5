/* The screenshot harness writes PNGs with stb_image_write; the Linux build
   links Debian's libstb for it, the Windows build compiles it here. */
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
