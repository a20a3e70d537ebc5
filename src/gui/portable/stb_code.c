/* Debian ships stb as headers and a shared libstb; the release launcher
   compiles the image and font code it uses from those headers instead. */
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#include <stb_image.h>

#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>
