/* Double-precision math of the guest C library (host bodies). Guest
   programs have no soft-float helpers: pass and print doubles, do not
   compute with them. */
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

#ifdef __cplusplus
}
#endif

#endif
