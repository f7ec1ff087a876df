// The link check of a layer: every object of the layer is linked in with the layers below
// it and nothing else, so a call upward shows as an undefined symbol.
int main() { return 0; }
