// varkel_guarded_call: calls varkel_guard.fn with the words of
// varkel_guard.args pushed as stack arguments and varkel_guard.ecx in ECX,
// after loading known values into the callee-saved registers and clearing
// the direction flag; then records what the callee left: the stack pointer
// before and after the call, EAX, EDX, the callee-saved registers, EFLAGS and
// the x87 environment, after which the x87 state is clean again. Our own stack pointer comes back from memory, so a
// callee that pops the wrong number of bytes is measured, not fatal.
	.intel_syntax noprefix
	// No handler of its own: safe for an image with a SafeSEH table.
	.def @feat.00
	.scl 3
	.type 0
	.endef
	.globl @feat.00
	.set @feat.00, 1
	.text
	.globl _varkel_guarded_call
_varkel_guarded_call:
	push ebp
	push ebx
	push esi
	push edi
	mov [_varkel_guard + 16], esp
	mov ecx, [_varkel_guard + 8]
	mov esi, [_varkel_guard + 4]
	lea esi, [esi + 4 * ecx]
1:	test ecx, ecx
	jz 2f
	sub esi, 4
	push dword ptr [esi]
	dec ecx
	jmp 1b
2:	mov ecx, [_varkel_guard + 12]
	mov eax, [_varkel_guard + 0]
	mov ebx, 0x0b0b0b0b
	mov esi, 0x51515151
	mov edi, 0xd1d1d1d1
	mov ebp, 0xbebebebe
	cld
	fnstcw [_varkel_guard + 84]
	mov [_varkel_guard + 20], esp
	call eax
	mov [_varkel_guard + 24], esp
	mov [_varkel_guard + 28], eax
	mov [_varkel_guard + 32], edx
	mov [_varkel_guard + 36], ebx
	mov [_varkel_guard + 40], esi
	mov [_varkel_guard + 44], edi
	mov [_varkel_guard + 48], ebp
	pushfd
	pop dword ptr [_varkel_guard + 52]
	fnstenv [_varkel_guard + 56]
	emms
	fldcw [_varkel_guard + 84]
	mov esp, [_varkel_guard + 16]
	pop edi
	pop esi
	pop ebx
	pop ebp
	ret
