/* The SDK's VU0 math library, computed on the host in single precision. */
#ifndef VELQUOR_LIBVU0_H
#define VELQUOR_LIBVU0_H

#ifdef __cplusplus
extern "C" {
#endif

/* Declares vector and matrix operations whose results go into caller-owned storage. The types are
   arrays, so parameters are passed as pointers, and the 16-byte alignment keeps each four-element
   row on a quadword boundary. */
typedef float sceVu0FVECTOR[4] __attribute__((aligned(16)));
typedef int sceVu0IVECTOR[4] __attribute__((aligned(16)));
typedef float sceVu0FMATRIX[4][4] __attribute__((aligned(16)));

void sceVu0UnitMatrix(sceVu0FMATRIX m);
void sceVu0ApplyMatrix(sceVu0FVECTOR out, sceVu0FMATRIX m, sceVu0FVECTOR v);
void sceVu0MulMatrix(sceVu0FMATRIX out, sceVu0FMATRIX a, sceVu0FMATRIX b);
void sceVu0OuterProduct(sceVu0FVECTOR out, sceVu0FVECTOR u, sceVu0FVECTOR v);
void sceVu0FTOI0Vector(sceVu0IVECTOR out, sceVu0FVECTOR v);

#ifdef __cplusplus
}
#endif

#endif
