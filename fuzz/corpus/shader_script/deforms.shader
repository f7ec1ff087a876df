sign
{
	deformVertexes text3
	deformVertexes wave 64 sin 0 4 0 0.5
	deformVertexes autosprite2
	{
		animMap 4 a1 a2 a1 a2
		tcMod scroll 0.5 -1
		tcMod rotate 90
		tcMod turb 0 0.1 0 1
		tcMod stretch triangle 1 0.2 0 1
	}
}
flare
{
	deformVertexes autosprite
	deformVertexes bulge 2 3 4
	deformVertexes normal 0.5 2
	deformVertexes move 0 0 8 square 0 1 0 1
	{
		clampmap img.tga
		tcGen environment
		tcMod transform 1 0 0 1 0.5 0.5
		rgbGen const ( 0.2 0.4 0.6 )
		alphaGen lightingSpecular
	}
}
