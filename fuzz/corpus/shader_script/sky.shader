sky
{
	kvmap_sun 1 0.9 0.8 100 30 60
	skyparms env 512 -
	fogparms ( 0.5 0.5 0.5 ) 256
	surfaceparm sky
	{
		map img.tga
		tcGen vector ( 0.01 0 0 ) ( 0 0.01 0 )
		tcMod scale 2 2
		rgbGen exactVertex
		alphaGen portal 128
	}
}
fog
{
	surfaceparm fog
	surfaceparm trans
	fogparms ( 1 0 0 ) 64
}
broken { { map
