// The 2D pictures of the demo game's client, console and menus.

// Flat colour: the draw colour over whatever is behind.
white
{
	nopicmip
	{
		map $whiteimage
		blendfunc blend
		rgbGen vertex
	}
}

// The console's background, a dark blue made from the built-in white picture.
console
{
	nopicmip
	{
		map $whiteimage
		rgbGen const ( 0.05 0.08 0.16 )
	}
}

// The character set, made by tools/charset at build time: glyphs in the draw colour.
gfx/2d/bigchars
{
	nopicmip
	nomipmaps
	{
		map gfx/2d/bigchars.tga
		blendfunc blend
		rgbGen vertex
	}
}
