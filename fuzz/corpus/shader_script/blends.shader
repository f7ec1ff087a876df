// Blends, alpha tests and generators
textures/a
{
	surfaceparm nonsolid
	cull none
	{
		map textures/a.tga
		blendfunc GL_SRC_ALPHA GL_ONE_MINUS_SRC_ALPHA
		alphaFunc GE128
		rgbGen wave sin 0.5 0.5 0 1
		alphaGen wave noise 0 1 0 2
		depthWrite
	}
	{
		map $lightmap
		blendfunc filter
		rgbGen identity
	}
}
