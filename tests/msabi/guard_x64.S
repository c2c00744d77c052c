// varkel_guarded_call (64-bit): calls varkel_guard.fn with the first four
// words of varkel_guard.args in RCX, RDX, R8 and R9 and the rest on the stack
// above the shadow space, after loading known values into the callee-saved
// registers (XMM6-XMM15 from varkel_xmm_canary) and clearing the direction
// flag; then records the stack pointer before and after, RAX, RDX, the
// callee-saved registers, EFLAGS and the x87 environment (then cleans the
// x87 state for the next call). No exception
// passes through here: calls that raise are made directly.
	.intel_syntax noprefix
	.text
	.globl varkel_guarded_call
varkel_guarded_call:
	push rbx
	push rbp
	push rsi
	push rdi
	push r12
	push r13
	push r14
	push r15
	sub rsp, 168
	movdqu [rsp + 0], xmm6
	movdqu [rsp + 16], xmm7
	movdqu [rsp + 32], xmm8
	movdqu [rsp + 48], xmm9
	movdqu [rsp + 64], xmm10
	movdqu [rsp + 80], xmm11
	movdqu [rsp + 96], xmm12
	movdqu [rsp + 112], xmm13
	movdqu [rsp + 128], xmm14
	movdqu [rsp + 144], xmm15
	mov [rip + varkel_guard + 32], rsp
	// Shadow space and the stack arguments, 16-byte aligned.
	mov rcx, [rip + varkel_guard + 16]
	sub rcx, 4
	jge 1f
	xor ecx, ecx
1:	lea rax, [8 * rcx + 47]
	and rax, -16
	sub rsp, rax
	mov rsi, [rip + varkel_guard + 8]
	xor edx, edx
2:	cmp rdx, rcx
	jge 3f
	mov rax, [rsi + 8 * rdx + 32]
	mov [rsp + 8 * rdx + 32], rax
	inc rdx
	jmp 2b
3:	lea rax, [rip + varkel_xmm_canary]
	movdqu xmm6, [rax + 0]
	movdqu xmm7, [rax + 16]
	movdqu xmm8, [rax + 32]
	movdqu xmm9, [rax + 48]
	movdqu xmm10, [rax + 64]
	movdqu xmm11, [rax + 80]
	movdqu xmm12, [rax + 96]
	movdqu xmm13, [rax + 112]
	movdqu xmm14, [rax + 128]
	movdqu xmm15, [rax + 144]
	mov rcx, [rsi + 0]
	mov rdx, [rsi + 8]
	mov r8, [rsi + 16]
	mov r9, [rsi + 24]
	mov rax, [rip + varkel_guard + 0]
	movabs rbx, 0x0b0b0b0b0b0b0b0b
	movabs rbp, 0xbebebebebebebebe
	movabs rsi, 0x5151515151515151
	movabs rdi, 0xd1d1d1d1d1d1d1d1
	movabs r12, 0x1212121212121212
	movabs r13, 0x1313131313131313
	movabs r14, 0x1414141414141414
	movabs r15, 0x1515151515151515
	cld
	fnstcw [rip + varkel_guard + 336]
	mov [rip + varkel_guard + 40], rsp
	call rax
	mov [rip + varkel_guard + 48], rsp
	mov [rip + varkel_guard + 56], rax
	mov [rip + varkel_guard + 64], rdx
	mov [rip + varkel_guard + 72], rbx
	mov [rip + varkel_guard + 80], rsi
	mov [rip + varkel_guard + 88], rdi
	mov [rip + varkel_guard + 96], rbp
	mov [rip + varkel_guard + 104], r12
	mov [rip + varkel_guard + 112], r13
	mov [rip + varkel_guard + 120], r14
	mov [rip + varkel_guard + 128], r15
	pushfq
	pop qword ptr [rip + varkel_guard + 136]
	fnstenv [rip + varkel_guard + 144]
	emms
	fldcw [rip + varkel_guard + 336]
	lea rax, [rip + varkel_guard + 176]
	movdqu [rax + 0], xmm6
	movdqu [rax + 16], xmm7
	movdqu [rax + 32], xmm8
	movdqu [rax + 48], xmm9
	movdqu [rax + 64], xmm10
	movdqu [rax + 80], xmm11
	movdqu [rax + 96], xmm12
	movdqu [rax + 112], xmm13
	movdqu [rax + 128], xmm14
	movdqu [rax + 144], xmm15
	mov rsp, [rip + varkel_guard + 32]
	movdqu xmm6, [rsp + 0]
	movdqu xmm7, [rsp + 16]
	movdqu xmm8, [rsp + 32]
	movdqu xmm9, [rsp + 48]
	movdqu xmm10, [rsp + 64]
	movdqu xmm11, [rsp + 80]
	movdqu xmm12, [rsp + 96]
	movdqu xmm13, [rsp + 112]
	movdqu xmm14, [rsp + 128]
	movdqu xmm15, [rsp + 144]
	add rsp, 168
	pop r15
	pop r14
	pop r13
	pop r12
	pop rdi
	pop rsi
	pop rbp
	pop rbx
	ret
