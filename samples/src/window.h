/* The string resource number window.c gives LoadStringA to fetch its title. */
#define IDS_TITLE 101
