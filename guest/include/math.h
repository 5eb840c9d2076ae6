/* Math of the guest C library. The double functions are host bodies: guest
   programs have no soft-float helpers, so pass and print doubles, do not
   compute with them. sqrtf, __builtin_sqrtf and the sqrt.s mnemonic all
   give the console's SQRT.S: the guest build's assembler rewrites every
   root into the console's encoding.

   Guest-versus-native float tests: the R5900 compiler folds decimal float
   constants toward zero, the host compiler to nearest, so give constants
   by their bits where the last place matters. */
#ifndef VELQUOR_MATH_H
#define VELQUOR_MATH_H

#ifdef __cplusplus
extern "C" {
#endif

double sin(double x);
double cos(double x);
double atan(double x);
double floor(double x);
double fabs(double x);
float sqrtf(float x);

#ifdef __cplusplus
}
#endif

#endif
