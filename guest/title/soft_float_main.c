/* Entry of the soft-float module built alone: the oracle calls the
   routines directly, so main only has to exist. */
int main(void) { return 0; }
