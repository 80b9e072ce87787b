// Text-to-number conversion of condition values and numeric fields.
#ifndef KX_NUMBER_TEXT_H
#define KX_NUMBER_TEXT_H

// Converts in_str with strtold (current locale); *out_ld receives the value in every case.
// 0 when the whole text was consumed (the empty text gives 0 with result 0), -1 otherwise.
int to_long_double(const char* in_str, long double* out_ld);

// As to_long_double over the first lLen bytes of p (which need not be terminated; the text ends
// early at a zero byte). Used on stored fields.
int to_long_double_n(const char* p, long lLen, long double* out_ld);

#endif  // KX_NUMBER_TEXT_H
